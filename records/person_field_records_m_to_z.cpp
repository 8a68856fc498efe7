// The member lists of the person field records from Membership to UserDefined.
#include "records/person_field_records.h"
#include "records/person_field_types.h"
#include "records/type_table.h"

namespace records {
namespace {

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

void AddPersonFieldRecordsMToZ(TypeTable& table) {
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
}

}  // namespace records
