/*
 * Supplies the text forms of the card and its enumerations. ToString hands the card to Serializer,
 * which in turn calls the NameOf overloads here.
 */
#include "catalogue/v_card.h"

#include "catalogue/v_card_serializer.h"

namespace catalogue {

std::string vCard::ToString() const {
  return Serializer::Serialize(this);
}

// Like the other table lookups below, this uses the enumerator's number as an index without a
// bounds check. The table must keep the order of the enum, and the value must be a declared
// enumerator.
const char* NameOf(ContactType value) {
  static const char* const kNames[] = {"Individual", "Group",       "Organization",
                                       "Location",   "Application", "Device"};
  return kNames[static_cast<int>(value)];
}

const char* NameOf(GenderType value) {
  static const char* const kNames[] = {"None", "Male", "Female", "Other"};
  return kNames[static_cast<int>(value)];
}

const char* NameOf(PhoneNumberType value) {
  static const char* const kNames[] = {"Work", "Cell",  "Home",  "Voice",     "Text",
                                       "Fax",  "Pager", "Video", "TextPhone", "MainNumber",
                                       "BBS",  "Modem", "Car",   "ISDN",      "None"};
  return kNames[static_cast<int>(value)];
}

const char* NameOf(EmailType value) {
  static const char* const kNames[] = {"Work",      "Internet", "Home", "AOL",
                                       "Applelink", "IBMMail",  "None"};
  return kNames[static_cast<int>(value)];
}

const char* NameOf(AddressType value) {
  static const char* const kNames[] = {"Work",   "Home",   "Domestic", "International",
                                       "Postal", "Parcel", "None"};
  return kNames[static_cast<int>(value)];
}

// Needs no table: whatever is not GIF is named "JPEG".
const char* NameOf(PhotoEncoding value) {
  return value == PhotoEncoding::GIF ? "GIF" : "JPEG";
}

}  // namespace catalogue
