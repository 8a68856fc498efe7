#pragma once
// The field records of a stored People API v1 person: the elements of the person's lists and the
// records nested in them. Every member may be absent.
#include <cstdint>
#include <optional>
#include <string>

#include "records/field_metadata.h"

namespace records {

struct Address {
  std::optional<std::string> City;
  std::optional<std::string> Country;
  std::optional<std::string> CountryCode;
  std::optional<std::string> ExtendedAddress;
  std::optional<std::string> FormattedType;
  std::optional<std::string> FormattedValue;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> PoBox;
  std::optional<std::string> PostalCode;
  std::optional<std::string> Region;
  std::optional<std::string> StreetAddress;
  std::optional<std::string> Type;
  std::optional<std::string> ETag;

  bool operator==(const Address&) const = default;
};

struct AgeRangeType {
  std::optional<std::string> AgeRange;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> ETag;

  bool operator==(const AgeRangeType&) const = default;
};

struct Biography {
  std::optional<std::string> ContentType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Biography&) const = default;
};

struct Date {
  std::optional<int32_t> Day;
  std::optional<int32_t> Month;
  std::optional<int32_t> Year;
  std::optional<std::string> ETag;

  bool operator==(const Date&) const = default;
};

struct Birthday {
  std::optional<records::Date> Date;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Text;
  std::optional<std::string> ETag;

  bool operator==(const Birthday&) const = default;
};

struct BraggingRights {
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const BraggingRights&) const = default;
};

struct CalendarUrl {
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> Url;
  std::optional<std::string> ETag;

  bool operator==(const CalendarUrl&) const = default;
};

struct ClientData {
  std::optional<std::string> Key;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const ClientData&) const = default;
};

struct ContactGroupMembership {
  std::optional<std::string> ContactGroupId;
  std::optional<std::string> ContactGroupResourceName;
  std::optional<std::string> ETag;

  bool operator==(const ContactGroupMembership&) const = default;
};

struct CoverPhoto {
  std::optional<bool> Default__;  // stored as "default"
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Url;
  std::optional<std::string> ETag;

  bool operator==(const CoverPhoto&) const = default;
};

struct DomainMembership {
  std::optional<bool> InViewerDomain;
  std::optional<std::string> ETag;

  bool operator==(const DomainMembership&) const = default;
};

struct EmailAddress {
  std::optional<std::string> DisplayName;
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const EmailAddress&) const = default;
};

struct Event {
  std::optional<records::Date> Date;
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> ETag;

  bool operator==(const Event&) const = default;
};

struct ExternalId {
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const ExternalId&) const = default;
};

struct FileAs {
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const FileAs&) const = default;
};

struct Gender {
  std::optional<std::string> AddressMeAs;
  std::optional<std::string> FormattedValue;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Gender&) const = default;
};

struct ImClient {
  std::optional<std::string> FormattedProtocol;
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Protocol;
  std::optional<std::string> Type;
  std::optional<std::string> Username;
  std::optional<std::string> ETag;

  bool operator==(const ImClient&) const = default;
};

struct Interest {
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Interest&) const = default;
};

struct Locale {
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Locale&) const = default;
};

struct Location {
  std::optional<std::string> BuildingId;
  std::optional<bool> Current;
  std::optional<std::string> DeskCode;
  std::optional<std::string> Floor;
  std::optional<std::string> FloorSection;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Location&) const = default;
};

struct Membership {
  std::optional<records::ContactGroupMembership> ContactGroupMembership;
  std::optional<records::DomainMembership> DomainMembership;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> ETag;

  bool operator==(const Membership&) const = default;
};

struct MiscKeyword {
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const MiscKeyword&) const = default;
};

struct Name {
  std::optional<std::string> DisplayName;
  std::optional<std::string> DisplayNameLastFirst;
  std::optional<std::string> FamilyName;
  std::optional<std::string> GivenName;
  std::optional<std::string> HonorificPrefix;
  std::optional<std::string> HonorificSuffix;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> MiddleName;
  std::optional<std::string> PhoneticFamilyName;
  std::optional<std::string> PhoneticFullName;
  std::optional<std::string> PhoneticGivenName;
  std::optional<std::string> PhoneticHonorificPrefix;
  std::optional<std::string> PhoneticHonorificSuffix;
  std::optional<std::string> PhoneticMiddleName;
  std::optional<std::string> UnstructuredName;
  std::optional<std::string> ETag;

  bool operator==(const Name&) const = default;
};

struct Nickname {
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Nickname&) const = default;
};

struct Occupation {
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Occupation&) const = default;
};

struct Organization {
  std::optional<std::string> CostCenter;
  std::optional<bool> Current;
  std::optional<std::string> Department;
  std::optional<std::string> Domain;
  std::optional<Date> EndDate;
  std::optional<std::string> FormattedType;
  std::optional<int32_t> FullTimeEquivalentMillipercent;
  std::optional<std::string> JobDescription;
  std::optional<std::string> Location;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Name;
  std::optional<std::string> PhoneticName;
  std::optional<Date> StartDate;
  std::optional<std::string> Symbol;
  std::optional<std::string> Title;
  std::optional<std::string> Type;
  std::optional<std::string> ETag;

  bool operator==(const Organization&) const = default;
};

struct PhoneNumber {
  std::optional<std::string> CanonicalForm;
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const PhoneNumber&) const = default;
};

struct Photo {
  std::optional<bool> Default__;  // stored as "default"
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Url;
  std::optional<std::string> ETag;

  bool operator==(const Photo&) const = default;
};

struct Relation {
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Person;
  std::optional<std::string> Type;
  std::optional<std::string> ETag;

  bool operator==(const Relation&) const = default;
};

struct RelationshipInterest {
  std::optional<std::string> FormattedValue;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const RelationshipInterest&) const = default;
};

struct RelationshipStatus {
  std::optional<std::string> FormattedValue;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const RelationshipStatus&) const = default;
};

struct Residence {
  std::optional<bool> Current;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Residence&) const = default;
};

struct SipAddress {
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const SipAddress&) const = default;
};

struct Skill {
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Skill&) const = default;
};

struct Tagline {
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Tagline&) const = default;
};

struct Url {
  std::optional<std::string> FormattedType;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Type;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const Url&) const = default;
};

struct UserDefined {
  std::optional<std::string> Key;
  std::optional<FieldMetadata> Metadata;
  std::optional<std::string> Value;
  std::optional<std::string> ETag;

  bool operator==(const UserDefined&) const = default;
};
}  // namespace records
