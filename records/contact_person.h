#pragma once
// The stored form of one contact (People API v1 Person): the person's metadata and the lists of
// its field records. Every member may be absent.
#include <optional>
#include <string>
#include <vector>

#include "records/field_metadata.h"
#include "records/person_field_records.h"

namespace records {

struct PersonMetadata {
  std::optional<bool> Deleted;
  std::optional<std::vector<std::string>> LinkedPeopleResourceNames;
  std::optional<std::string> ObjectType;
  std::optional<std::vector<std::string>> PreviousResourceNames;
  std::optional<std::vector<Source>> Sources;  // the first one's update time versions a contact
  std::optional<std::string> ETag;

  bool operator==(const PersonMetadata&) const = default;
};

struct ContactPerson {
  std::optional<std::vector<Address>> Addresses;
  std::optional<std::string> AgeRange;
  std::optional<std::vector<AgeRangeType>> AgeRanges;
  std::optional<std::vector<Biography>> Biographies;
  std::optional<std::vector<Birthday>> Birthdays;
  std::optional<std::vector<records::BraggingRights>> BraggingRights;
  std::optional<std::vector<CalendarUrl>> CalendarUrls;
  std::optional<std::vector<records::ClientData>> ClientData;
  std::optional<std::vector<CoverPhoto>> CoverPhotos;
  std::optional<std::vector<EmailAddress>> EmailAddresses;
  std::optional<std::string> ETag;
  std::optional<std::vector<Event>> Events;
  std::optional<std::vector<ExternalId>> ExternalIds;
  std::optional<std::vector<FileAs>> FileAses;
  std::optional<std::vector<Gender>> Genders;
  std::optional<std::vector<ImClient>> ImClients;
  std::optional<std::vector<Interest>> Interests;
  std::optional<std::vector<Locale>> Locales;
  std::optional<std::vector<Location>> Locations;
  std::optional<std::vector<Membership>> Memberships;
  std::optional<PersonMetadata> Metadata;
  std::optional<std::vector<MiscKeyword>> MiscKeywords;
  std::optional<std::vector<Name>> Names;
  std::optional<std::vector<Nickname>> Nicknames;
  std::optional<std::vector<Occupation>> Occupations;
  std::optional<std::vector<Organization>> Organizations;
  std::optional<std::vector<PhoneNumber>> PhoneNumbers;
  std::optional<std::vector<Photo>> Photos;
  std::optional<std::vector<Relation>> Relations;
  std::optional<std::vector<RelationshipInterest>> RelationshipInterests;
  std::optional<std::vector<RelationshipStatus>> RelationshipStatuses;
  std::optional<std::vector<Residence>> Residences;
  std::optional<std::string> ResourceName;
  std::optional<std::vector<SipAddress>> SipAddresses;
  std::optional<std::vector<Skill>> Skills;
  std::optional<std::vector<Tagline>> Taglines;
  std::optional<std::vector<Url>> Urls;
  std::optional<std::vector<records::UserDefined>> UserDefined;

  // Out of line: the copies, moves and destruction of its many members are large, and each
  // source that handles the record would otherwise compile them again.
  ContactPerson() = default;
  ContactPerson(const ContactPerson&);
  ContactPerson(ContactPerson&&) noexcept;
  ContactPerson& operator=(const ContactPerson&);
  ContactPerson& operator=(ContactPerson&&) noexcept;
  ~ContactPerson();

  bool operator==(const ContactPerson&) const = default;
};

}  // namespace records
