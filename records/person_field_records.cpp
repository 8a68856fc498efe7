// The member lists of the person field records from Address to Location.
#include "records/person_field_records.h"
#include "records/person_field_types.h"
#include "records/type_table.h"

namespace records {
namespace {

void AddressPropInit(RecordBuilder<Address>& b) {
  b.Add<&Address::City>("City");
  b.Add<&Address::Country>("Country");
  b.Add<&Address::CountryCode>("CountryCode");
  b.Add<&Address::ExtendedAddress>("ExtendedAddress");
  b.Add<&Address::FormattedType>("FormattedType");
  b.Add<&Address::FormattedValue>("FormattedValue");
  b.Add<&Address::Metadata>("Metadata");
  b.Add<&Address::PoBox>("PoBox");
  b.Add<&Address::PostalCode>("PostalCode");
  b.Add<&Address::Region>("Region");
  b.Add<&Address::StreetAddress>("StreetAddress");
  b.Add<&Address::Type>("Type");
  b.Add<&Address::ETag>("ETag");
}
void AgeRangeTypePropInit(RecordBuilder<AgeRangeType>& b) {
  b.Add<&AgeRangeType::AgeRange>("AgeRange");
  b.Add<&AgeRangeType::Metadata>("Metadata");
  b.Add<&AgeRangeType::ETag>("ETag");
}
void BiographyPropInit(RecordBuilder<Biography>& b) {
  b.Add<&Biography::ContentType>("ContentType");
  b.Add<&Biography::Metadata>("Metadata");
  b.Add<&Biography::Value>("Value");
  b.Add<&Biography::ETag>("ETag");
}
void DatePropInit(RecordBuilder<Date>& b) {
  b.Add<&Date::Day>("Day");
  b.Add<&Date::Month>("Month");
  b.Add<&Date::Year>("Year");
  b.Add<&Date::ETag>("ETag");
}
void BirthdayPropInit(RecordBuilder<Birthday>& b) {
  b.Add<&Birthday::Date>("Date");
  b.Add<&Birthday::Metadata>("Metadata");
  b.Add<&Birthday::Text>("Text");
  b.Add<&Birthday::ETag>("ETag");
}
void BraggingRightsPropInit(RecordBuilder<BraggingRights>& b) {
  b.Add<&BraggingRights::Metadata>("Metadata");
  b.Add<&BraggingRights::Value>("Value");
  b.Add<&BraggingRights::ETag>("ETag");
}
void CalendarUrlPropInit(RecordBuilder<CalendarUrl>& b) {
  b.Add<&CalendarUrl::FormattedType>("FormattedType");
  b.Add<&CalendarUrl::Metadata>("Metadata");
  b.Add<&CalendarUrl::Type>("Type");
  b.Add<&CalendarUrl::Url>("Url");
  b.Add<&CalendarUrl::ETag>("ETag");
}
void ClientDataPropInit(RecordBuilder<ClientData>& b) {
  b.Add<&ClientData::Key>("Key");
  b.Add<&ClientData::Metadata>("Metadata");
  b.Add<&ClientData::Value>("Value");
  b.Add<&ClientData::ETag>("ETag");
}
void ContactGroupMembershipPropInit(RecordBuilder<ContactGroupMembership>& b) {
  b.Add<&ContactGroupMembership::ContactGroupId>("ContactGroupId");
  b.Add<&ContactGroupMembership::ContactGroupResourceName>("ContactGroupResourceName");
  b.Add<&ContactGroupMembership::ETag>("ETag");
}
void CoverPhotoPropInit(RecordBuilder<CoverPhoto>& b) {
  b.Add<&CoverPhoto::Default__>("Default__");
  b.Add<&CoverPhoto::Metadata>("Metadata");
  b.Add<&CoverPhoto::Url>("Url");
  b.Add<&CoverPhoto::ETag>("ETag");
}
void DomainMembershipPropInit(RecordBuilder<DomainMembership>& b) {
  b.Add<&DomainMembership::InViewerDomain>("InViewerDomain");
  b.Add<&DomainMembership::ETag>("ETag");
}
void EmailAddressPropInit(RecordBuilder<EmailAddress>& b) {
  b.Add<&EmailAddress::DisplayName>("DisplayName");
  b.Add<&EmailAddress::FormattedType>("FormattedType");
  b.Add<&EmailAddress::Metadata>("Metadata");
  b.Add<&EmailAddress::Type>("Type");
  b.Add<&EmailAddress::Value>("Value");
  b.Add<&EmailAddress::ETag>("ETag");
}
void EventPropInit(RecordBuilder<Event>& b) {
  b.Add<&Event::Date>("Date");
  b.Add<&Event::FormattedType>("FormattedType");
  b.Add<&Event::Metadata>("Metadata");
  b.Add<&Event::Type>("Type");
  b.Add<&Event::ETag>("ETag");
}
void ExternalIdPropInit(RecordBuilder<ExternalId>& b) {
  b.Add<&ExternalId::FormattedType>("FormattedType");
  b.Add<&ExternalId::Metadata>("Metadata");
  b.Add<&ExternalId::Type>("Type");
  b.Add<&ExternalId::Value>("Value");
  b.Add<&ExternalId::ETag>("ETag");
}
void FileAsPropInit(RecordBuilder<FileAs>& b) {
  b.Add<&FileAs::Metadata>("Metadata");
  b.Add<&FileAs::Value>("Value");
  b.Add<&FileAs::ETag>("ETag");
}
void GenderPropInit(RecordBuilder<Gender>& b) {
  b.Add<&Gender::AddressMeAs>("AddressMeAs");
  b.Add<&Gender::FormattedValue>("FormattedValue");
  b.Add<&Gender::Metadata>("Metadata");
  b.Add<&Gender::Value>("Value");
  b.Add<&Gender::ETag>("ETag");
}
void ImClientPropInit(RecordBuilder<ImClient>& b) {
  b.Add<&ImClient::FormattedProtocol>("FormattedProtocol");
  b.Add<&ImClient::FormattedType>("FormattedType");
  b.Add<&ImClient::Metadata>("Metadata");
  b.Add<&ImClient::Protocol>("Protocol");
  b.Add<&ImClient::Type>("Type");
  b.Add<&ImClient::Username>("Username");
  b.Add<&ImClient::ETag>("ETag");
}
void InterestPropInit(RecordBuilder<Interest>& b) {
  b.Add<&Interest::Metadata>("Metadata");
  b.Add<&Interest::Value>("Value");
  b.Add<&Interest::ETag>("ETag");
}
void LocalePropInit(RecordBuilder<Locale>& b) {
  b.Add<&Locale::Metadata>("Metadata");
  b.Add<&Locale::Value>("Value");
  b.Add<&Locale::ETag>("ETag");
}
void LocationPropInit(RecordBuilder<Location>& b) {
  b.Add<&Location::BuildingId>("BuildingId");
  b.Add<&Location::Current>("Current");
  b.Add<&Location::DeskCode>("DeskCode");
  b.Add<&Location::Floor>("Floor");
  b.Add<&Location::FloorSection>("FloorSection");
  b.Add<&Location::Metadata>("Metadata");
  b.Add<&Location::Type>("Type");
  b.Add<&Location::Value>("Value");
  b.Add<&Location::ETag>("ETag");
}

}  // namespace

void AddPersonFieldRecordsAToL(TypeTable& table) {
  table.AddRecord<&AddressPropInit>("Address");
  table.AddRecord<&AgeRangeTypePropInit>("AgeRangeType");
  table.AddRecord<&BiographyPropInit>("Biography");
  table.AddRecord<&DatePropInit>("Date");
  table.AddRecord<&BirthdayPropInit>("Birthday");
  table.AddRecord<&BraggingRightsPropInit>("BraggingRights");
  table.AddRecord<&CalendarUrlPropInit>("CalendarUrl");
  table.AddRecord<&ClientDataPropInit>("ClientData");
  table.AddRecord<&ContactGroupMembershipPropInit>("ContactGroupMembership");
  table.AddRecord<&CoverPhotoPropInit>("CoverPhoto");
  table.AddRecord<&DomainMembershipPropInit>("DomainMembership");
  table.AddRecord<&EmailAddressPropInit>("EmailAddress");
  table.AddRecord<&EventPropInit>("Event");
  table.AddRecord<&ExternalIdPropInit>("ExternalId");
  table.AddRecord<&FileAsPropInit>("FileAs");
  table.AddRecord<&GenderPropInit>("Gender");
  table.AddRecord<&ImClientPropInit>("ImClient");
  table.AddRecord<&InterestPropInit>("Interest");
  table.AddRecord<&LocalePropInit>("Locale");
  table.AddRecord<&LocationPropInit>("Location");
}

}  // namespace records
