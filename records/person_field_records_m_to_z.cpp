// The member lists of the person field records from Membership to UserDefined.
#include "records/person_field_records.h"
#include "records/person_field_types.h"
#include "records/type_table.h"

namespace records {
namespace {

void MembershipPropInit(RecordBuilder<Membership>& b) {
  b.Add<&Membership::ContactGroupMembership>("ContactGroupMembership");
  b.Add<&Membership::DomainMembership>("DomainMembership");
  b.Add<&Membership::Metadata>("Metadata");
  b.Add<&Membership::ETag>("ETag");
}
void MiscKeywordPropInit(RecordBuilder<MiscKeyword>& b) {
  b.Add<&MiscKeyword::FormattedType>("FormattedType");
  b.Add<&MiscKeyword::Metadata>("Metadata");
  b.Add<&MiscKeyword::Type>("Type");
  b.Add<&MiscKeyword::Value>("Value");
  b.Add<&MiscKeyword::ETag>("ETag");
}
void NamePropInit(RecordBuilder<Name>& b) {
  b.Add<&Name::DisplayName>("DisplayName");
  b.Add<&Name::DisplayNameLastFirst>("DisplayNameLastFirst");
  b.Add<&Name::FamilyName>("FamilyName");
  b.Add<&Name::GivenName>("GivenName");
  b.Add<&Name::HonorificPrefix>("HonorificPrefix");
  b.Add<&Name::HonorificSuffix>("HonorificSuffix");
  b.Add<&Name::Metadata>("Metadata");
  b.Add<&Name::MiddleName>("MiddleName");
  b.Add<&Name::PhoneticFamilyName>("PhoneticFamilyName");
  b.Add<&Name::PhoneticFullName>("PhoneticFullName");
  b.Add<&Name::PhoneticGivenName>("PhoneticGivenName");
  b.Add<&Name::PhoneticHonorificPrefix>("PhoneticHonorificPrefix");
  b.Add<&Name::PhoneticHonorificSuffix>("PhoneticHonorificSuffix");
  b.Add<&Name::PhoneticMiddleName>("PhoneticMiddleName");
  b.Add<&Name::UnstructuredName>("UnstructuredName");
  b.Add<&Name::ETag>("ETag");
}
void NicknamePropInit(RecordBuilder<Nickname>& b) {
  b.Add<&Nickname::Metadata>("Metadata");
  b.Add<&Nickname::Type>("Type");
  b.Add<&Nickname::Value>("Value");
  b.Add<&Nickname::ETag>("ETag");
}
void OccupationPropInit(RecordBuilder<Occupation>& b) {
  b.Add<&Occupation::Metadata>("Metadata");
  b.Add<&Occupation::Value>("Value");
  b.Add<&Occupation::ETag>("ETag");
}
void OrganizationPropInit(RecordBuilder<Organization>& b) {
  b.Add<&Organization::CostCenter>("CostCenter");
  b.Add<&Organization::Current>("Current");
  b.Add<&Organization::Department>("Department");
  b.Add<&Organization::Domain>("Domain");
  b.Add<&Organization::EndDate>("EndDate");
  b.Add<&Organization::FormattedType>("FormattedType");
  b.Add<&Organization::FullTimeEquivalentMillipercent>("FullTimeEquivalentMillipercent");
  b.Add<&Organization::JobDescription>("JobDescription");
  b.Add<&Organization::Location>("Location");
  b.Add<&Organization::Metadata>("Metadata");
  b.Add<&Organization::Name>("Name");
  b.Add<&Organization::PhoneticName>("PhoneticName");
  b.Add<&Organization::StartDate>("StartDate");
  b.Add<&Organization::Symbol>("Symbol");
  b.Add<&Organization::Title>("Title");
  b.Add<&Organization::Type>("Type");
  b.Add<&Organization::ETag>("ETag");
}
void PhoneNumberPropInit(RecordBuilder<PhoneNumber>& b) {
  b.Add<&PhoneNumber::CanonicalForm>("CanonicalForm");
  b.Add<&PhoneNumber::FormattedType>("FormattedType");
  b.Add<&PhoneNumber::Metadata>("Metadata");
  b.Add<&PhoneNumber::Type>("Type");
  b.Add<&PhoneNumber::Value>("Value");
  b.Add<&PhoneNumber::ETag>("ETag");
}
void PhotoPropInit(RecordBuilder<Photo>& b) {
  b.Add<&Photo::Default__>("Default__");
  b.Add<&Photo::Metadata>("Metadata");
  b.Add<&Photo::Url>("Url");
  b.Add<&Photo::ETag>("ETag");
}
void RelationPropInit(RecordBuilder<Relation>& b) {
  b.Add<&Relation::FormattedType>("FormattedType");
  b.Add<&Relation::Metadata>("Metadata");
  b.Add<&Relation::Person>("Person");
  b.Add<&Relation::Type>("Type");
  b.Add<&Relation::ETag>("ETag");
}
void RelationshipInterestPropInit(RecordBuilder<RelationshipInterest>& b) {
  b.Add<&RelationshipInterest::FormattedValue>("FormattedValue");
  b.Add<&RelationshipInterest::Metadata>("Metadata");
  b.Add<&RelationshipInterest::Value>("Value");
  b.Add<&RelationshipInterest::ETag>("ETag");
}
void RelationshipStatusPropInit(RecordBuilder<RelationshipStatus>& b) {
  b.Add<&RelationshipStatus::FormattedValue>("FormattedValue");
  b.Add<&RelationshipStatus::Metadata>("Metadata");
  b.Add<&RelationshipStatus::Value>("Value");
  b.Add<&RelationshipStatus::ETag>("ETag");
}
void ResidencePropInit(RecordBuilder<Residence>& b) {
  b.Add<&Residence::Current>("Current");
  b.Add<&Residence::Metadata>("Metadata");
  b.Add<&Residence::Value>("Value");
  b.Add<&Residence::ETag>("ETag");
}
void SipAddressPropInit(RecordBuilder<SipAddress>& b) {
  b.Add<&SipAddress::FormattedType>("FormattedType");
  b.Add<&SipAddress::Metadata>("Metadata");
  b.Add<&SipAddress::Type>("Type");
  b.Add<&SipAddress::Value>("Value");
  b.Add<&SipAddress::ETag>("ETag");
}
void SkillPropInit(RecordBuilder<Skill>& b) {
  b.Add<&Skill::Metadata>("Metadata");
  b.Add<&Skill::Value>("Value");
  b.Add<&Skill::ETag>("ETag");
}
void TaglinePropInit(RecordBuilder<Tagline>& b) {
  b.Add<&Tagline::Metadata>("Metadata");
  b.Add<&Tagline::Value>("Value");
  b.Add<&Tagline::ETag>("ETag");
}
void UrlPropInit(RecordBuilder<Url>& b) {
  b.Add<&Url::FormattedType>("FormattedType");
  b.Add<&Url::Metadata>("Metadata");
  b.Add<&Url::Type>("Type");
  b.Add<&Url::Value>("Value");
  b.Add<&Url::ETag>("ETag");
}
void UserDefinedPropInit(RecordBuilder<UserDefined>& b) {
  b.Add<&UserDefined::Key>("Key");
  b.Add<&UserDefined::Metadata>("Metadata");
  b.Add<&UserDefined::Value>("Value");
  b.Add<&UserDefined::ETag>("ETag");
}

}  // namespace

void AddPersonFieldRecordsMToZ(TypeTable& table) {
  table.AddRecord<&MembershipPropInit>("Membership");
  table.AddRecord<&MiscKeywordPropInit>("MiscKeyword");
  table.AddRecord<&NamePropInit>("Name");
  table.AddRecord<&NicknamePropInit>("Nickname");
  table.AddRecord<&OccupationPropInit>("Occupation");
  table.AddRecord<&OrganizationPropInit>("Organization");
  table.AddRecord<&PhoneNumberPropInit>("PhoneNumber");
  table.AddRecord<&PhotoPropInit>("Photo");
  table.AddRecord<&RelationPropInit>("Relation");
  table.AddRecord<&RelationshipInterestPropInit>("RelationshipInterest");
  table.AddRecord<&RelationshipStatusPropInit>("RelationshipStatus");
  table.AddRecord<&ResidencePropInit>("Residence");
  table.AddRecord<&SipAddressPropInit>("SipAddress");
  table.AddRecord<&SkillPropInit>("Skill");
  table.AddRecord<&TaglinePropInit>("Tagline");
  table.AddRecord<&UrlPropInit>("Url");
  table.AddRecord<&UserDefinedPropInit>("UserDefined");
}

}  // namespace records
