#pragma once
// The date and date-time values of an iCalendar text, made from Google's texts: a calendar date
// (yyyy-MM-dd) as yyyyMMdd, an instant as the wall-clock digits of a named zone or as UTC with Z.
// Zones come from the system tz database; nothing here reads the server's own zone.
#include <optional>
#include <string>
#include <string_view>

#include "records/date_time_offset.h"

namespace date {
class time_zone;
}

namespace catalogue {

class ICalendarTime {
 public:
  // yyyyMMdd of a yyyy-MM-dd text; std::invalid_argument when the text is no calendar date.
  static std::string DateDigits(std::string_view text);
  // yyyyMMddTHHmmssZ of the instant in UTC, fractions of a second cut off.
  static std::string UtcDigits(records::DateTime instant);
  // yyyyMMddTHHmmss of the instant's wall-clock reading in `zone`.
  static std::string ZoneDigits(records::DateTime instant, const date::time_zone& zone);
  // The zone of an IANA name; none for a name the tz database does not know.
  static const date::time_zone* FindZone(std::string_view name);
};

}  // namespace catalogue
