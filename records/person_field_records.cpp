// The member lists of the person field records from Address to Location.
#include "records/person_field_records.h"
#include "records/person_field_types.h"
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

}  // namespace

void AddPersonFieldRecordsAToL(TypeTable& table) {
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
}

}  // namespace records
