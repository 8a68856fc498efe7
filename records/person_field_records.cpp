#include "records/person_field_records.h"

#include "records/type_table.h"

namespace records {
namespace {

void AddressPropInit(RecordBuilder<Address>& b) {
  b.Add("City", &Address::City);
  b.Add("Country", &Address::Country);
  b.Add("CountryCode", &Address::CountryCode);
  b.Add("ExtendedAddress", &Address::ExtendedAddress);
  b.Add("FormattedType", &Address::FormattedType);
  b.Add("FormattedValue", &Address::FormattedValue);
  b.Add("Metadata", &Address::Metadata);
  b.Add("PoBox", &Address::PoBox);
  b.Add("PostalCode", &Address::PostalCode);
  b.Add("Region", &Address::Region);
  b.Add("StreetAddress", &Address::StreetAddress);
  b.Add("Type", &Address::Type);
  b.Add("ETag", &Address::ETag);
}

void AgeRangeTypePropInit(RecordBuilder<AgeRangeType>& b) {
  b.Add("AgeRange", &AgeRangeType::AgeRange);
  b.Add("Metadata", &AgeRangeType::Metadata);
  b.Add("ETag", &AgeRangeType::ETag);
}

void BiographyPropInit(RecordBuilder<Biography>& b) {
  b.Add("ContentType", &Biography::ContentType);
  b.Add("Metadata", &Biography::Metadata);
  b.Add("Value", &Biography::Value);
  b.Add("ETag", &Biography::ETag);
}

void DatePropInit(RecordBuilder<Date>& b) {
  b.Add("Day", &Date::Day);
  b.Add("Month", &Date::Month);
  b.Add("Year", &Date::Year);
  b.Add("ETag", &Date::ETag);
}

void BirthdayPropInit(RecordBuilder<Birthday>& b) {
  b.Add("Date", &Birthday::Date);
  b.Add("Metadata", &Birthday::Metadata);
  b.Add("Text", &Birthday::Text);
  b.Add("ETag", &Birthday::ETag);
}

void BraggingRightsPropInit(RecordBuilder<BraggingRights>& b) {
  b.Add("Metadata", &BraggingRights::Metadata);
  b.Add("Value", &BraggingRights::Value);
  b.Add("ETag", &BraggingRights::ETag);
}

void CalendarUrlPropInit(RecordBuilder<CalendarUrl>& b) {
  b.Add("FormattedType", &CalendarUrl::FormattedType);
  b.Add("Metadata", &CalendarUrl::Metadata);
  b.Add("Type", &CalendarUrl::Type);
  b.Add("Url", &CalendarUrl::Url);
  b.Add("ETag", &CalendarUrl::ETag);
}

void ClientDataPropInit(RecordBuilder<ClientData>& b) {
  b.Add("Key", &ClientData::Key);
  b.Add("Metadata", &ClientData::Metadata);
  b.Add("Value", &ClientData::Value);
  b.Add("ETag", &ClientData::ETag);
}

void ContactGroupMembershipPropInit(RecordBuilder<ContactGroupMembership>& b) {
  b.Add("ContactGroupId", &ContactGroupMembership::ContactGroupId);
  b.Add("ContactGroupResourceName", &ContactGroupMembership::ContactGroupResourceName);
  b.Add("ETag", &ContactGroupMembership::ETag);
}

void CoverPhotoPropInit(RecordBuilder<CoverPhoto>& b) {
  b.Add("Default__", &CoverPhoto::Default__);
  b.Add("Metadata", &CoverPhoto::Metadata);
  b.Add("Url", &CoverPhoto::Url);
  b.Add("ETag", &CoverPhoto::ETag);
}

void DomainMembershipPropInit(RecordBuilder<DomainMembership>& b) {
  b.Add("InViewerDomain", &DomainMembership::InViewerDomain);
  b.Add("ETag", &DomainMembership::ETag);
}

void EmailAddressPropInit(RecordBuilder<EmailAddress>& b) {
  b.Add("DisplayName", &EmailAddress::DisplayName);
  b.Add("FormattedType", &EmailAddress::FormattedType);
  b.Add("Metadata", &EmailAddress::Metadata);
  b.Add("Type", &EmailAddress::Type);
  b.Add("Value", &EmailAddress::Value);
  b.Add("ETag", &EmailAddress::ETag);
}

void EventPropInit(RecordBuilder<Event>& b) {
  b.Add("Date", &Event::Date);
  b.Add("FormattedType", &Event::FormattedType);
  b.Add("Metadata", &Event::Metadata);
  b.Add("Type", &Event::Type);
  b.Add("ETag", &Event::ETag);
}

void ExternalIdPropInit(RecordBuilder<ExternalId>& b) {
  b.Add("FormattedType", &ExternalId::FormattedType);
  b.Add("Metadata", &ExternalId::Metadata);
  b.Add("Type", &ExternalId::Type);
  b.Add("Value", &ExternalId::Value);
  b.Add("ETag", &ExternalId::ETag);
}

void FileAsPropInit(RecordBuilder<FileAs>& b) {
  b.Add("Metadata", &FileAs::Metadata);
  b.Add("Value", &FileAs::Value);
  b.Add("ETag", &FileAs::ETag);
}

void GenderPropInit(RecordBuilder<Gender>& b) {
  b.Add("AddressMeAs", &Gender::AddressMeAs);
  b.Add("FormattedValue", &Gender::FormattedValue);
  b.Add("Metadata", &Gender::Metadata);
  b.Add("Value", &Gender::Value);
  b.Add("ETag", &Gender::ETag);
}

void ImClientPropInit(RecordBuilder<ImClient>& b) {
  b.Add("FormattedProtocol", &ImClient::FormattedProtocol);
  b.Add("FormattedType", &ImClient::FormattedType);
  b.Add("Metadata", &ImClient::Metadata);
  b.Add("Protocol", &ImClient::Protocol);
  b.Add("Type", &ImClient::Type);
  b.Add("Username", &ImClient::Username);
  b.Add("ETag", &ImClient::ETag);
}

void InterestPropInit(RecordBuilder<Interest>& b) {
  b.Add("Metadata", &Interest::Metadata);
  b.Add("Value", &Interest::Value);
  b.Add("ETag", &Interest::ETag);
}

void LocalePropInit(RecordBuilder<Locale>& b) {
  b.Add("Metadata", &Locale::Metadata);
  b.Add("Value", &Locale::Value);
  b.Add("ETag", &Locale::ETag);
}

void LocationPropInit(RecordBuilder<Location>& b) {
  b.Add("BuildingId", &Location::BuildingId);
  b.Add("Current", &Location::Current);
  b.Add("DeskCode", &Location::DeskCode);
  b.Add("Floor", &Location::Floor);
  b.Add("FloorSection", &Location::FloorSection);
  b.Add("Metadata", &Location::Metadata);
  b.Add("Type", &Location::Type);
  b.Add("Value", &Location::Value);
  b.Add("ETag", &Location::ETag);
}

void MembershipPropInit(RecordBuilder<Membership>& b) {
  b.Add("ContactGroupMembership", &Membership::ContactGroupMembership);
  b.Add("DomainMembership", &Membership::DomainMembership);
  b.Add("Metadata", &Membership::Metadata);
  b.Add("ETag", &Membership::ETag);
}

void MiscKeywordPropInit(RecordBuilder<MiscKeyword>& b) {
  b.Add("FormattedType", &MiscKeyword::FormattedType);
  b.Add("Metadata", &MiscKeyword::Metadata);
  b.Add("Type", &MiscKeyword::Type);
  b.Add("Value", &MiscKeyword::Value);
  b.Add("ETag", &MiscKeyword::ETag);
}

void NamePropInit(RecordBuilder<Name>& b) {
  b.Add("DisplayName", &Name::DisplayName);
  b.Add("DisplayNameLastFirst", &Name::DisplayNameLastFirst);
  b.Add("FamilyName", &Name::FamilyName);
  b.Add("GivenName", &Name::GivenName);
  b.Add("HonorificPrefix", &Name::HonorificPrefix);
  b.Add("HonorificSuffix", &Name::HonorificSuffix);
  b.Add("Metadata", &Name::Metadata);
  b.Add("MiddleName", &Name::MiddleName);
  b.Add("PhoneticFamilyName", &Name::PhoneticFamilyName);
  b.Add("PhoneticFullName", &Name::PhoneticFullName);
  b.Add("PhoneticGivenName", &Name::PhoneticGivenName);
  b.Add("PhoneticHonorificPrefix", &Name::PhoneticHonorificPrefix);
  b.Add("PhoneticHonorificSuffix", &Name::PhoneticHonorificSuffix);
  b.Add("PhoneticMiddleName", &Name::PhoneticMiddleName);
  b.Add("UnstructuredName", &Name::UnstructuredName);
  b.Add("ETag", &Name::ETag);
}

void NicknamePropInit(RecordBuilder<Nickname>& b) {
  b.Add("Metadata", &Nickname::Metadata);
  b.Add("Type", &Nickname::Type);
  b.Add("Value", &Nickname::Value);
  b.Add("ETag", &Nickname::ETag);
}

void OccupationPropInit(RecordBuilder<Occupation>& b) {
  b.Add("Metadata", &Occupation::Metadata);
  b.Add("Value", &Occupation::Value);
  b.Add("ETag", &Occupation::ETag);
}

void OrganizationPropInit(RecordBuilder<Organization>& b) {
  b.Add("CostCenter", &Organization::CostCenter);
  b.Add("Current", &Organization::Current);
  b.Add("Department", &Organization::Department);
  b.Add("Domain", &Organization::Domain);
  b.Add("EndDate", &Organization::EndDate);
  b.Add("FormattedType", &Organization::FormattedType);
  b.Add("FullTimeEquivalentMillipercent", &Organization::FullTimeEquivalentMillipercent);
  b.Add("JobDescription", &Organization::JobDescription);
  b.Add("Location", &Organization::Location);
  b.Add("Metadata", &Organization::Metadata);
  b.Add("Name", &Organization::Name);
  b.Add("PhoneticName", &Organization::PhoneticName);
  b.Add("StartDate", &Organization::StartDate);
  b.Add("Symbol", &Organization::Symbol);
  b.Add("Title", &Organization::Title);
  b.Add("Type", &Organization::Type);
  b.Add("ETag", &Organization::ETag);
}

void PhoneNumberPropInit(RecordBuilder<PhoneNumber>& b) {
  b.Add("CanonicalForm", &PhoneNumber::CanonicalForm);
  b.Add("FormattedType", &PhoneNumber::FormattedType);
  b.Add("Metadata", &PhoneNumber::Metadata);
  b.Add("Type", &PhoneNumber::Type);
  b.Add("Value", &PhoneNumber::Value);
  b.Add("ETag", &PhoneNumber::ETag);
}

void PhotoPropInit(RecordBuilder<Photo>& b) {
  b.Add("Default__", &Photo::Default__);
  b.Add("Metadata", &Photo::Metadata);
  b.Add("Url", &Photo::Url);
  b.Add("ETag", &Photo::ETag);
}

void RelationPropInit(RecordBuilder<Relation>& b) {
  b.Add("FormattedType", &Relation::FormattedType);
  b.Add("Metadata", &Relation::Metadata);
  b.Add("Person", &Relation::Person);
  b.Add("Type", &Relation::Type);
  b.Add("ETag", &Relation::ETag);
}

void RelationshipInterestPropInit(RecordBuilder<RelationshipInterest>& b) {
  b.Add("FormattedValue", &RelationshipInterest::FormattedValue);
  b.Add("Metadata", &RelationshipInterest::Metadata);
  b.Add("Value", &RelationshipInterest::Value);
  b.Add("ETag", &RelationshipInterest::ETag);
}

void RelationshipStatusPropInit(RecordBuilder<RelationshipStatus>& b) {
  b.Add("FormattedValue", &RelationshipStatus::FormattedValue);
  b.Add("Metadata", &RelationshipStatus::Metadata);
  b.Add("Value", &RelationshipStatus::Value);
  b.Add("ETag", &RelationshipStatus::ETag);
}

void ResidencePropInit(RecordBuilder<Residence>& b) {
  b.Add("Current", &Residence::Current);
  b.Add("Metadata", &Residence::Metadata);
  b.Add("Value", &Residence::Value);
  b.Add("ETag", &Residence::ETag);
}

void SipAddressPropInit(RecordBuilder<SipAddress>& b) {
  b.Add("FormattedType", &SipAddress::FormattedType);
  b.Add("Metadata", &SipAddress::Metadata);
  b.Add("Type", &SipAddress::Type);
  b.Add("Value", &SipAddress::Value);
  b.Add("ETag", &SipAddress::ETag);
}

void SkillPropInit(RecordBuilder<Skill>& b) {
  b.Add("Metadata", &Skill::Metadata);
  b.Add("Value", &Skill::Value);
  b.Add("ETag", &Skill::ETag);
}

void TaglinePropInit(RecordBuilder<Tagline>& b) {
  b.Add("Metadata", &Tagline::Metadata);
  b.Add("Value", &Tagline::Value);
  b.Add("ETag", &Tagline::ETag);
}

void UrlPropInit(RecordBuilder<Url>& b) {
  b.Add("FormattedType", &Url::FormattedType);
  b.Add("Metadata", &Url::Metadata);
  b.Add("Type", &Url::Type);
  b.Add("Value", &Url::Value);
  b.Add("ETag", &Url::ETag);
}

void UserDefinedPropInit(RecordBuilder<UserDefined>& b) {
  b.Add("Key", &UserDefined::Key);
  b.Add("Metadata", &UserDefined::Metadata);
  b.Add("Value", &UserDefined::Value);
  b.Add("ETag", &UserDefined::ETag);
}

}  // namespace

void AddPersonFieldTypes(TypeTable& table) {
  table.AddRecord("Address", &AddressPropInit);
  table.AddRecord("AgeRangeType", &AgeRangeTypePropInit);
  table.AddRecord("Biography", &BiographyPropInit);
  table.AddRecord("Date", &DatePropInit);
  table.AddRecord("Birthday", &BirthdayPropInit);
  table.AddRecord("BraggingRights", &BraggingRightsPropInit);
  table.AddRecord("CalendarUrl", &CalendarUrlPropInit);
  table.AddRecord("ClientData", &ClientDataPropInit);
  table.AddRecord("ContactGroupMembership", &ContactGroupMembershipPropInit);
  table.AddRecord("CoverPhoto", &CoverPhotoPropInit);
  table.AddRecord("DomainMembership", &DomainMembershipPropInit);
  table.AddRecord("EmailAddress", &EmailAddressPropInit);
  table.AddRecord("Event", &EventPropInit);
  table.AddRecord("ExternalId", &ExternalIdPropInit);
  table.AddRecord("FileAs", &FileAsPropInit);
  table.AddRecord("Gender", &GenderPropInit);
  table.AddRecord("ImClient", &ImClientPropInit);
  table.AddRecord("Interest", &InterestPropInit);
  table.AddRecord("Locale", &LocalePropInit);
  table.AddRecord("Location", &LocationPropInit);
  table.AddRecord("Membership", &MembershipPropInit);
  table.AddRecord("MiscKeyword", &MiscKeywordPropInit);
  table.AddRecord("Name", &NamePropInit);
  table.AddRecord("Nickname", &NicknamePropInit);
  table.AddRecord("Occupation", &OccupationPropInit);
  table.AddRecord("Organization", &OrganizationPropInit);
  table.AddRecord("PhoneNumber", &PhoneNumberPropInit);
  table.AddRecord("Photo", &PhotoPropInit);
  table.AddRecord("Relation", &RelationPropInit);
  table.AddRecord("RelationshipInterest", &RelationshipInterestPropInit);
  table.AddRecord("RelationshipStatus", &RelationshipStatusPropInit);
  table.AddRecord("Residence", &ResidencePropInit);
  table.AddRecord("SipAddress", &SipAddressPropInit);
  table.AddRecord("Skill", &SkillPropInit);
  table.AddRecord("Tagline", &TaglinePropInit);
  table.AddRecord("Url", &UrlPropInit);
  table.AddRecord("UserDefined", &UserDefinedPropInit);
  table.AddList<Address>("Address");
  table.AddList<AgeRangeType>("AgeRangeType");
  table.AddList<Biography>("Biography");
  table.AddList<Birthday>("Birthday");
  table.AddList<BraggingRights>("BraggingRights");
  table.AddList<CalendarUrl>("CalendarUrl");
  table.AddList<ClientData>("ClientData");
  table.AddList<CoverPhoto>("CoverPhoto");
  table.AddList<EmailAddress>("EmailAddress");
  table.AddList<Event>("Event");
  table.AddList<ExternalId>("ExternalId");
  table.AddList<FileAs>("FileAs");
  table.AddList<Gender>("Gender");
  table.AddList<ImClient>("ImClient");
  table.AddList<Interest>("Interest");
  table.AddList<Locale>("Locale");
  table.AddList<Location>("Location");
  table.AddList<Membership>("Membership");
  table.AddList<MiscKeyword>("MiscKeyword");
  table.AddList<Name>("Name");
  table.AddList<Nickname>("Nickname");
  table.AddList<Occupation>("Occupation");
  table.AddList<Organization>("Organization");
  table.AddList<PhoneNumber>("PhoneNumber");
  table.AddList<Photo>("Photo");
  table.AddList<Relation>("Relation");
  table.AddList<RelationshipInterest>("RelationshipInterest");
  table.AddList<RelationshipStatus>("RelationshipStatus");
  table.AddList<Residence>("Residence");
  table.AddList<SipAddress>("SipAddress");
  table.AddList<Skill>("Skill");
  table.AddList<Tagline>("Tagline");
  table.AddList<Url>("Url");
  table.AddList<UserDefined>("UserDefined");
}

}  // namespace records
