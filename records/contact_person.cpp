#include "records/contact_person.h"

#include "records/type_table.h"

namespace records {

ContactPerson::ContactPerson(const ContactPerson&) = default;
ContactPerson::ContactPerson(ContactPerson&&) noexcept = default;
ContactPerson& ContactPerson::operator=(const ContactPerson&) = default;
ContactPerson& ContactPerson::operator=(ContactPerson&&) noexcept = default;
ContactPerson::~ContactPerson() = default;

namespace {

void PersonMetadataPropInit(RecordBuilder<PersonMetadata>& b) {
  b.Add<&PersonMetadata::Deleted>("Deleted");
  b.Add<&PersonMetadata::LinkedPeopleResourceNames>("LinkedPeopleResourceNames");
  b.Add<&PersonMetadata::ObjectType>("ObjectType");
  b.Add<&PersonMetadata::PreviousResourceNames>("PreviousResourceNames");
  b.Add<&PersonMetadata::Sources>("Sources");
  b.Add<&PersonMetadata::ETag>("ETag");
}

void ContactPersonPropInit(RecordBuilder<ContactPerson>& b) {
  b.Add<&ContactPerson::Addresses>("Addresses");
  b.Add<&ContactPerson::AgeRange>("AgeRange");
  b.Add<&ContactPerson::AgeRanges>("AgeRanges");
  b.Add<&ContactPerson::Biographies>("Biographies");
  b.Add<&ContactPerson::Birthdays>("Birthdays");
  b.Add<&ContactPerson::BraggingRights>("BraggingRights");
  b.Add<&ContactPerson::CalendarUrls>("CalendarUrls");
  b.Add<&ContactPerson::ClientData>("ClientData");
  b.Add<&ContactPerson::CoverPhotos>("CoverPhotos");
  b.Add<&ContactPerson::EmailAddresses>("EmailAddresses");
  b.Add<&ContactPerson::ETag>("ETag");
  b.Add<&ContactPerson::Events>("Events");
  b.Add<&ContactPerson::ExternalIds>("ExternalIds");
  b.Add<&ContactPerson::FileAses>("FileAses");
  b.Add<&ContactPerson::Genders>("Genders");
  b.Add<&ContactPerson::ImClients>("ImClients");
  b.Add<&ContactPerson::Interests>("Interests");
  b.Add<&ContactPerson::Locales>("Locales");
  b.Add<&ContactPerson::Locations>("Locations");
  b.Add<&ContactPerson::Memberships>("Memberships");
  b.Add<&ContactPerson::Metadata>("Metadata");
  b.Add<&ContactPerson::MiscKeywords>("MiscKeywords");
  b.Add<&ContactPerson::Names>("Names");
  b.Add<&ContactPerson::Nicknames>("Nicknames");
  b.Add<&ContactPerson::Occupations>("Occupations");
  b.Add<&ContactPerson::Organizations>("Organizations");
  b.Add<&ContactPerson::PhoneNumbers>("PhoneNumbers");
  b.Add<&ContactPerson::Photos>("Photos");
  b.Add<&ContactPerson::Relations>("Relations");
  b.Add<&ContactPerson::RelationshipInterests>("RelationshipInterests");
  b.Add<&ContactPerson::RelationshipStatuses>("RelationshipStatuses");
  b.Add<&ContactPerson::Residences>("Residences");
  b.Add<&ContactPerson::ResourceName>("ResourceName");
  b.Add<&ContactPerson::SipAddresses>("SipAddresses");
  b.Add<&ContactPerson::Skills>("Skills");
  b.Add<&ContactPerson::Taglines>("Taglines");
  b.Add<&ContactPerson::Urls>("Urls");
  b.Add<&ContactPerson::UserDefined>("UserDefined");
}

}  // namespace

void AddContactPersonTypes(TypeTable& table) {
  table.AddRecord<&PersonMetadataPropInit>("PersonMetadata");
  table.AddRecord<&ContactPersonPropInit>("ContactPerson");
}

}  // namespace records
