// ContactData::ToExport: the stored person as a vCard.
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>

#include "catalogue/contact_data.h"
#include "catalogue/html_text.h"
#include "catalogue/stored_contact_person.h"
#include "catalogue/v_card.h"
#include "catalogue/v_card_serializer.h"

namespace catalogue {
namespace {

bool IsFilled(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// `from` must not be empty, since an empty text is found at every position and the loop would not
// end.
std::string ReplaceAllText(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Steps over the inserted text so it is not searched again. With "a\nb" and "\n" to "\r\n",
    // the match at 1 moves `at` to 3, past the new "\n" at 2; without this step the same line feed
    // would be found forever.
    at += to.size();
  }
  return text;
}

// Absent as empty, a non-empty one with its character references decoded.
std::string DecodedName(const std::optional<std::string>& text) {
  return IsFilled(text) ? HtmlText::Decode(*text) : std::string();
}

// An absent type equals none of the literals, so it falls through to None without a test of its
// own.
AddressType AddressTypeOf(const std::optional<std::string>& type) {
  if (type == "home")
    return AddressType::Home;
  if (type == "work")
    return AddressType::Work;
  if (type == "other")
    return AddressType::Postal;
  return AddressType::None;
}

// Here "other" ends as None, whereas an address of that type becomes Postal.
EmailType EmailTypeOf(const std::optional<std::string>& type) {
  if (type == "home")
    return EmailType::Home;
  if (type == "work")
    return EmailType::Work;
  return EmailType::None;
}

PhoneNumberType PhoneTypeOf(const std::optional<std::string>& type) {
  // Must come first, because the reference below needs a value to bind to.
  if (!type)
    return PhoneNumberType::None;
  const std::string& t = *type;
  if (t == "home")
    return PhoneNumberType::Home;
  if (t == "work")
    return PhoneNumberType::Work;
  if (t == "main")
    return PhoneNumberType::MainNumber;
  // The card takes one type per number, so "workMobile" keeps the mobile part and drops the work
  // part; the fax and pager types are merged in the same way.
  if (t == "mobile" || t == "workMobile")
    return PhoneNumberType::Cell;
  if (t == "homeFax" || t == "workFax" || t == "otherFax")
    return PhoneNumberType::Fax;
  if (t == "pager" || t == "workPager")
    return PhoneNumberType::Pager;
  if (t == "googleVoice")
    return PhoneNumberType::Voice;
  return PhoneNumberType::None;
}

// The birthday of the first entry with a text; none when that entry's date is not a whole, real
// date (later entries are not consulted).
std::optional<std::chrono::year_month_day> BirthDayOf(const records::ContactPerson& person) {
  if (!person.Birthdays)
    return std::nullopt;
  for (const records::Birthday& birthday : *person.Birthdays) {
    if (!IsFilled(birthday.Text))
      continue;
    const auto& date = birthday.Date;
    // The ranges are tested before the casts because chrono's month and day keep only small
    // unsigned values: an unchecked month of 257 could wrap round to 1 and pass as January.
    if (!date || !date->Year || !date->Month || !date->Day || *date->Year < 1 ||
        *date->Year > 9999 || *date->Month < 1 || *date->Month > 12 || *date->Day < 1 ||
        *date->Day > 31) {
      return std::nullopt;
    }
    const std::chrono::year_month_day day{std::chrono::year(*date->Year),
                                          std::chrono::month(static_cast<unsigned>(*date->Month)),
                                          std::chrono::day(static_cast<unsigned>(*date->Day))};
    // The range test lets any day up to 31 through; ok() compares it with the month and year. 30
    // February 2001 is refused here, 29 February 2000 is kept.
    return day.ok() ? std::optional(day) : std::nullopt;
  }
  return std::nullopt;
}

// Only the first name entry is used; when it is null or missing, the name fields of the card stay
// as they were constructed.
void FillNames(const StoredContactPerson& stored, vCard& card) {
  const auto& names = stored.person.Names;
  if (stored.FirstIsNull("names") || !names || names->empty())
    return;
  const records::Name& name = names->front();
  // Runs after the decoding, so an "&nbsp" still standing in the decoded text becomes a plain
  // space. Only the display and family names get this step.
  card.FormattedName = ReplaceAllText(DecodedName(name.DisplayName), "&nbsp", " ");
  card.FamilyName = ReplaceAllText(DecodedName(name.FamilyName), "&nbsp", " ");
  card.GivenName = DecodedName(name.GivenName);
  card.MiddleName = DecodedName(name.MiddleName);
  card.Prefix = name.HonorificPrefix;
  card.Suffix = name.HonorificSuffix;
}

// The text's steps in order; a field that cannot be converted is left out.
vCard CardOf(const StoredContactPerson& stored) {
  const records::ContactPerson& person = stored.person;
  vCard card;
  if (person.Addresses) {
    for (const records::Address& address : *person.Addresses) {
      // Tests for presence only, so an address with an empty formatted value still gets an entry,
      // unlike the e-mail addresses and phone numbers below.
      if (address.FormattedValue) {
        card.Addresses.push_back(
            {ReplaceAllText(*address.FormattedValue, "\n", "\r\n"), AddressTypeOf(address.Type)});
      }
    }
  }
  card.BirthDay = BirthDayOf(person);
  if (person.EmailAddresses) {
    for (const records::EmailAddress& email : *person.EmailAddresses) {
      if (IsFilled(email.Value))
        card.EmailAddresses.push_back({email.Value, EmailTypeOf(email.Type)});
    }
  }
  FillNames(stored, card);
  // Any value other than "female" or "male" leaves the card's gender at its default.
  if (!stored.FirstIsNull("genders") && person.Genders && !person.Genders->empty()) {
    const auto& value = person.Genders->front().Value;
    if (value == "female")
      card.Gender = GenderType::Female;
    else if (value == "male")
      card.Gender = GenderType::Male;
  }
  if (!stored.FirstIsNull("nicknames") && person.Nicknames && !person.Nicknames->empty()) {
    const auto& value = person.Nicknames->front().Value;
    card.NickName = IsFilled(value) ? HtmlText::Decode(*value) : value;
  }
  card.Kind = ContactType::Application;
  if (person.Locales) {
    // The comma goes in before each further value, so skipped entries leave no gap: "de", "" and
    // "en" give "de,en". Language is set only when something was collected.
    std::string languages;
    for (const records::Locale& locale : *person.Locales) {
      if (!IsFilled(locale.Value))
        continue;
      if (!languages.empty())
        languages += ',';
      languages += *locale.Value;
    }
    if (!languages.empty())
      card.Language = languages;
  }
  if (!stored.FirstIsNull("organizations") && person.Organizations &&
      !person.Organizations->empty()) {
    // Name and title come from the same entry, so they cannot be mixed from two employers.
    card.Organization = person.Organizations->front().Name;
    card.Title = person.Organizations->front().Title;
  }
  if (person.PhoneNumbers) {
    for (const records::PhoneNumber& phone : *person.PhoneNumbers) {
      if (IsFilled(phone.Value))
        card.PhoneNumbers.push_back({phone.Value, PhoneTypeOf(phone.Type)});
    }
  }
  // SIP addresses join the same list as the phone numbers, after them, and are told apart only by
  // the ISDN type.
  if (person.SipAddresses) {
    for (const records::SipAddress& sip : *person.SipAddresses) {
      if (IsFilled(sip.Value))
        card.PhoneNumbers.push_back({sip.Value, PhoneNumberType::ISDN});
    }
  }
  if (person.Photos) {
    for (const records::Photo& photo : *person.Photos) {
      if (IsFilled(photo.Url))
        card.Photos.push_back({photo.Url, PhotoEncoding::JPEG});
    }
  }
  // Takes the first entry whether or not it has a value; a later one is not consulted.
  if (person.Urls && !person.Urls->empty())
    card.Url = person.Urls->front().Value;
  if (person.Biographies) {
    for (const records::Biography& biography : *person.Biographies) {
      if (IsFilled(biography.Value)) {
        card.Note = biography.Value;
        break;
      }
    }
  }
  return card;
}

}  // namespace

// Absent Data is handed to Read as the empty text instead of being tested here. Any standard
// exception from reading, converting or serializing ends as the empty text, so the caller gets
// either a complete card or nothing.
std::string ContactData::ToExport() const {
  try {
    const StoredContactPerson stored = StoredContactPerson::Read(Data.value_or(std::string()));
    const vCard card = CardOf(stored);
    return Serializer::Serialize(&card);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace catalogue
