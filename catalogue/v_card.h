/*
 * Holds the fields of one card, filled in by the caller in no set order and then turned into text
 * by ToString. Absent texts and the None types are the defaults, so an untouched card is still
 * serializable.
 */
#pragma once
// The card record a stored contact is exported through: plain data that Serializer writes as
// vCard 2.1 text. The enumerators' names are written into the text as they are spelled here.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/stored_values.h"

namespace catalogue {

enum class ContactType { Individual, Group, Organization, Location, Application, Device };
enum class GenderType { None, Male, Female, Other };
// The numbers index the name table of NameOf, so a new enumerator needs its name at the same
// position there. None stands for a line without a type parameter.
enum class PhoneNumberType {
  Work,
  Cell,
  Home,
  Voice,
  Text,
  Fax,
  Pager,
  Video,
  TextPhone,
  MainNumber,
  BBS,
  Modem,
  Car,
  ISDN,
  None
};
enum class EmailType { Work, Internet, Home, AOL, Applelink, IBMMail, None };
enum class AddressType { Work, Home, Domestic, International, Postal, Parcel, None };
enum class PhotoEncoding { JPEG, GIF };

// An entry in the list is written even when Number is absent, giving a line with an empty value.
struct PhoneNumber {
  OptionalText Number;
  PhoneNumberType Type = PhoneNumberType::None;
};

struct EmailAddress {
  OptionalText Email;
  EmailType Type = EmailType::None;
};

struct Address {
  OptionalText Location;
  AddressType Type = AddressType::None;
};

struct Photo {
  OptionalText Url;
  PhotoEncoding Encoding = PhotoEncoding::JPEG;
};

class vCard {
 public:
  OptionalText FamilyName;
  OptionalText GivenName;
  OptionalText MiddleName;
  OptionalText Prefix;
  OptionalText Suffix;
  OptionalText FormattedName;
  OptionalText NickName;
  OptionalText Note;
  OptionalText Url;
  OptionalText Organization;
  OptionalText Title;
  OptionalText Language;
  // Kind and Gender are written for every card, so the defaults appear as "KIND:Individual" and
  // "GENDER:None".
  ContactType Kind = ContactType::Individual;
  GenderType Gender = GenderType::None;
  // When absent, the card gets no BDAY line.
  std::optional<std::chrono::year_month_day> BirthDay;
  std::vector<PhoneNumber> PhoneNumbers;
  std::vector<EmailAddress> EmailAddresses;
  std::vector<Address> Addresses;
  std::vector<Photo> Photos;

  // Serializer::Serialize of this card.
  std::string ToString() const;
};

const char* NameOf(ContactType value);
const char* NameOf(GenderType value);
const char* NameOf(PhoneNumberType value);
const char* NameOf(EmailType value);
const char* NameOf(AddressType value);
const char* NameOf(PhotoEncoding value);

}  // namespace catalogue
