#pragma once
// One stored version of a Calendar event in a user's calendars.db9: its JSON text (Data) as the
// backup stored it. Plain data.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

class CalendarEventData {
 public:
  int32_t UID = 0;        // the key; 0 until stored
  OptionalText ParentId;  // the calendar of the event
  OptionalText Id;
  OptionalText Etag;
  OptionalText Data;
  DateTime BackupAt;
};

}  // namespace catalogue
