#pragma once
// One stored version of a contact in a user's contacts.db9: its JSON text (Data) as the backup
// stored it. Plain data.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

class ContactData {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText ResourceName;
  OptionalText Etag;
  OptionalText Data;
  DateTime BackupAt;
};

}  // namespace catalogue
