#pragma once
// One stored calendar event (Google's event JSON, as the backup keeps it) as the text of a
// calendar with one event, for download as an .ics file. Stateless; the clock is read only for
// the DTSTAMP of an event that carries no readable "updated" time.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/date_time_offset.h"

namespace catalogue {

class iCalendarWriter {
 public:
  using Clock = std::function<records::DateTime()>;

  // Failures of the JSON reader propagate; std::invalid_argument for JSON that is no event object,
  // an event without a start, or a start date that is not a date.
  static std::string JsonEvent2iCalendar(std::string_view event_json);
  static std::string JsonEvent2iCalendar(std::string_view event_json, const Clock& now);

  // Free text as an iCalendar TEXT value: "\" as "\\", each line break (CR LF, CR or LF) as "\n",
  // ";" as "\;" and "," as "\,". Absent gives the empty text.
  static std::string Escape(const std::optional<std::string>& text);
};

}  // namespace catalogue
