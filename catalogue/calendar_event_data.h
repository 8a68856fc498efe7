#pragma once
// One stored version of a Calendar event in a user's calendars.db9: its JSON text (Data) as the
// backup stored it. Plain data, with its key and the display and export forms of the event.
#include <cstdint>
#include <string>
#include <variant>

#include "catalogue/calendar_event_display.h"
#include "catalogue/i_calendar_writer.h"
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

  // ParentId + Id + Etag without separator; absent texts count as empty.
  std::string UniqueIndexed() const;
  // The event as the console shows it, times in the server's local zone; the text "{}" when
  // Data is absent, empty or no readable event. Never throws.
  std::variant<CalendarEventDisplay, std::string> ToDisplayJsonEvent() const;
  // The event as the text of an .ics file (iCalendarWriter); the writer's failures propagate.
  // The clock gives the DTSTAMP of an event without a readable "updated" time.
  std::string ToExport() const;
  std::string ToExport(const iCalendarWriter::Clock& now) const;
};

}  // namespace catalogue
