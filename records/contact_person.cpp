#include "records/contact_person.h"

#include "records/type_table.h"

namespace records {
namespace {

void PersonMetadataPropInit(RecordBuilder<PersonMetadata>& b) {
  b.Add("Deleted", &PersonMetadata::Deleted);
  b.Add("LinkedPeopleResourceNames", &PersonMetadata::LinkedPeopleResourceNames);
  b.Add("ObjectType", &PersonMetadata::ObjectType);
  b.Add("PreviousResourceNames", &PersonMetadata::PreviousResourceNames);
  b.Add("Sources", &PersonMetadata::Sources);
  b.Add("ETag", &PersonMetadata::ETag);
}

void ContactPersonPropInit(RecordBuilder<ContactPerson>& b) {
  b.Add("Addresses", &ContactPerson::Addresses);
  b.Add("AgeRange", &ContactPerson::AgeRange);
  b.Add("AgeRanges", &ContactPerson::AgeRanges);
  b.Add("Biographies", &ContactPerson::Biographies);
  b.Add("Birthdays", &ContactPerson::Birthdays);
  b.Add("BraggingRights", &ContactPerson::BraggingRights);
  b.Add("CalendarUrls", &ContactPerson::CalendarUrls);
  b.Add("ClientData", &ContactPerson::ClientData);
  b.Add("CoverPhotos", &ContactPerson::CoverPhotos);
  b.Add("EmailAddresses", &ContactPerson::EmailAddresses);
  b.Add("ETag", &ContactPerson::ETag);
  b.Add("Events", &ContactPerson::Events);
  b.Add("ExternalIds", &ContactPerson::ExternalIds);
  b.Add("FileAses", &ContactPerson::FileAses);
  b.Add("Genders", &ContactPerson::Genders);
  b.Add("ImClients", &ContactPerson::ImClients);
  b.Add("Interests", &ContactPerson::Interests);
  b.Add("Locales", &ContactPerson::Locales);
  b.Add("Locations", &ContactPerson::Locations);
  b.Add("Memberships", &ContactPerson::Memberships);
  b.Add("Metadata", &ContactPerson::Metadata);
  b.Add("MiscKeywords", &ContactPerson::MiscKeywords);
  b.Add("Names", &ContactPerson::Names);
  b.Add("Nicknames", &ContactPerson::Nicknames);
  b.Add("Occupations", &ContactPerson::Occupations);
  b.Add("Organizations", &ContactPerson::Organizations);
  b.Add("PhoneNumbers", &ContactPerson::PhoneNumbers);
  b.Add("Photos", &ContactPerson::Photos);
  b.Add("Relations", &ContactPerson::Relations);
  b.Add("RelationshipInterests", &ContactPerson::RelationshipInterests);
  b.Add("RelationshipStatuses", &ContactPerson::RelationshipStatuses);
  b.Add("Residences", &ContactPerson::Residences);
  b.Add("ResourceName", &ContactPerson::ResourceName);
  b.Add("SipAddresses", &ContactPerson::SipAddresses);
  b.Add("Skills", &ContactPerson::Skills);
  b.Add("Taglines", &ContactPerson::Taglines);
  b.Add("Urls", &ContactPerson::Urls);
  b.Add("UserDefined", &ContactPerson::UserDefined);
}

}  // namespace

void AddContactPersonTypes(TypeTable& table) {
  table.AddRecord("PersonMetadata", &PersonMetadataPropInit);
  table.AddRecord("ContactPerson", &ContactPersonPropInit);
}

}  // namespace records
