#pragma once
// Dates read and written by the invariant culture's rules, whatever locale the machine has:
// month before day (01/31/2024), the ISO 8601 forms, English month and day names, "AM"/"PM",
// ":" and "/" separators. Formatting follows the standard date formats (d D f F g G M O R s t T
// u U Y) and the custom patterns (yyyy MM dd HH mm ss fff tt K zzz ... 'text' \c %c).
#include <optional>
#include <string>
#include <string_view>

#include "docdb/document/date_time.h"

namespace docdb {

struct InvariantDate {
  // A date and time text. Without a zone the result is the clock time with an unspecified kind;
  // with one ("Z", "GMT", "UTC", an offset) it is the UTC instant and has_zone is set. A text
  // without a date is today's local date at that time; without a time, midnight.
  static std::optional<DateTime> TryParse(std::string_view text, bool& has_zone);
  // FormatException for a malformed format.
  static std::string Format(const DateTime& value, std::string_view format);
};

}  // namespace docdb
