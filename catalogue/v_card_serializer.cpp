/*
 * Builds the card text by appending one property line after another to a single string. A value
 * passes through two layers: EscapeCardValue protects the separators, then AppendLine encodes the
 * result if it holds a line break. A reader undoes them in the opposite order. Single properties
 * are left out when blank, while the name line and the entries of the four lists are written
 * regardless.
 */
#include "catalogue/v_card_serializer.h"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace catalogue {
namespace {

// "\", ";" and "," backslash-escaped; `comma` false keeps commas as they are.
std::string EscapeCardValue(const OptionalText& value, bool comma = true) {
  // An absent value gives the empty text. Line breaks pass through untouched here and are left to
  // AppendLine. Example: "a;b" becomes "a\;b".
  std::string out;
  if (!value)
    return out;
  for (char c : *value) {
    if (c == '\\' || c == ';' || (comma && c == ','))
      out += '\\';
    out += c;
  }
  return out;
}

bool HasLineBreak(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

// Quoted-printable without soft line breaks: line breaks and every byte outside printable ASCII
// become =XX, and so does a blank at the very end, which readers may drop.
std::string QuotedPrintable(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Unsigned, because a negative char would break both the range tests and the index into kHex
    // below.
    const auto byte = static_cast<unsigned char>(value[i]);
    const bool last = i + 1 == value.size();
    // "=" is encoded because it introduces the escapes itself. A tab or space is kept unless it is
    // the last byte. Example: "é" followed by a line feed is the bytes C3 A9 0A and becomes
    // "=C3=A9=0A".
    if (byte == '=' || byte > 126 || (byte < 32 && byte != '\t') ||
        (last && (byte == ' ' || byte == '\t'))) {
      out += '=';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// One property line; `name` may carry parameters ("TEL;CELL"). `value` is escaped already.
void AppendLine(std::string& text, std::string_view name, std::string_view value) {
  text += name;
  // The encoding parameters have to stand between the name and the colon, so this is decided
  // before the colon is written. A note of "a", line feed, "b" becomes
  // "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:a=0Ab".
  if (HasLineBreak(value)) {
    text += ";ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:";
    text += QuotedPrintable(value);
  } else {
    text += ':';
    text += value;
  }
  text += '\n';
}

// A text made up only of white space or line breaks counts as blank, as does an absent one.
bool IsBlank(const OptionalText& value) {
  return !value || value->find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

void AppendIfPresent(std::string& text, std::string_view name, const OptionalText& value,
                     bool comma = true) {
  if (!IsBlank(value))
    AppendLine(text, name, EscapeCardValue(value, comma));
}

// Changes ASCII letters only, independent of the locale, which suffices for the enumerator names
// passed in.
std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Flooring to days gives midnight UTC, and the remainder is the time of day. 5 March 2024,
// 07:08:09 becomes "20240305T070809Z".
std::string RevisionNow() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(now - day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

std::string BirthDayText(const std::chrono::year_month_day& date) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

}  // namespace

std::string Serializer::Serialize(const vCard* card) {
  if (card == nullptr)
    return {};
  std::string text = "BEGIN:VCARD\nVERSION:2.1\nREV:" + RevisionNow() + "\n";
  // The five name parts are positional, so an absent part still needs its ";": a card without
  // names gives "N:;;;;". Each part is escaped before joining; otherwise a ";" inside a part would
  // shift the ones after it.
  AppendLine(text, "N",
             EscapeCardValue(card->FamilyName) + ";" + EscapeCardValue(card->GivenName) + ";" +
                 EscapeCardValue(card->MiddleName) + ";" + EscapeCardValue(card->Prefix) + ";" +
                 EscapeCardValue(card->Suffix));
  AppendIfPresent(text, "FN", card->FormattedName);
  AppendIfPresent(text, "ORG", card->Organization);
  AppendIfPresent(text, "TITLE", card->Title);
  AppendIfPresent(text, "URL", card->Url);
  AppendIfPresent(text, "NICKNAME", card->NickName);
  AppendIfPresent(text, "LANG", card->Language, /*comma=*/false);
  AppendIfPresent(text, "NOTE", card->Note);
  // These names are fixed plain words, so they need neither escaping nor AppendLine.
  text += std::string("KIND:") + NameOf(card->Kind) + "\n";
  text += std::string("GENDER:") + NameOf(card->Gender) + "\n";
  if (card->BirthDay)
    text += "BDAY:" + BirthDayText(*card->BirthDay) + "\n";
  for (const PhoneNumber& phone : card->PhoneNumbers) {
    // MainNumber is spelled out because upper-casing its name would give "MAINNUMBER" without the
    // hyphen. Cell takes the general path to "TEL;CELL".
    const std::string name = phone.Type == PhoneNumberType::None ? std::string("TEL")
                             : phone.Type == PhoneNumberType::MainNumber
                                 ? std::string("TEL;MAIN-NUMBER")
                                 : "TEL;" + UpperCase(NameOf(phone.Type));
    AppendLine(text, name, EscapeCardValue(phone.Number));
  }
  for (const EmailAddress& email : card->EmailAddresses) {
    const std::string name = email.Type == EmailType::None
                                 ? std::string("EMAIL")
                                 : "EMAIL;" + UpperCase(NameOf(email.Type));
    AppendLine(text, name, EscapeCardValue(email.Email));
  }
  for (const Address& address : card->Addresses) {
    const std::string name = address.Type == AddressType::None
                                 ? std::string("ADR")
                                 : "ADR;" + UpperCase(NameOf(address.Type));
    AppendLine(text, name, EscapeCardValue(address.Location));
  }
  // The encoding names are in upper case already. The value is the photo's address, not its image
  // data.
  for (const Photo& photo : card->Photos)
    AppendLine(text, std::string("PHOTO;") + NameOf(photo.Encoding), EscapeCardValue(photo.Url));
  text += "END:VCARD";
  return text;
}

}  // namespace catalogue
