#pragma once
// One stored version of a contact in a user's contacts.db9: its JSON text (Data) as the backup
// stored it. Plain data, with the export and the card view of the contact in Data.
#include <cstdint>
#include <string>
#include <variant>

#include "catalogue/contact_display.h"
#include "catalogue/stored_values.h"

namespace catalogue {

class ContactData {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText ResourceName;
  OptionalText Etag;
  OptionalText Data;
  DateTime BackupAt;

  // ResourceName + Etag without separator; absent texts count as empty. A snapshot row of this
  // version has the same key.
  std::string UniqueIndexed() const;

  // The contact as vCard 2.1 text; the empty text when Data holds no readable person. A field
  // that cannot be converted (a birthday without a year) is left out of the card.
  std::string ToExport() const;
  // The card view with the contact's group names; the text "{}" when Data is absent, empty or
  // holds no readable person. Never throws.
  std::variant<ContactDisplay, std::string> ToHTML() const;
};

}  // namespace catalogue
