#pragma once
// Parsed views of Google's RFC 3339 date-time texts. The stored records keep the text itself;
// these views serve callers that need a time value, and the record members derived from a text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace records {

// An instant (UTC).
using DateTime = std::chrono::system_clock::time_point;

// An instant and the offset from UTC of the local time it was given in.
struct DateTimeOffset {
  DateTime UtcDateTime;
  std::chrono::minutes Offset{0};

  bool operator==(const DateTimeOffset&) const = default;
};

// "2024-06-03T10:00:00.123+02:00", "...Z" or a plain "2024-06-03T10:00:00" (taken as UTC).
// Fractions beyond nanoseconds are cut off. None when the text is not such a date-time.
std::optional<DateTimeOffset> TryParseRfc3339(std::string_view text);

// "yyyy-MM-ddTHH:mm:ss.fffZ", the form Google's APIs take.
std::string FormatRfc3339Utc(DateTime value);
// The local time with its offset: "yyyy-MM-ddTHH:mm:ss.fff+hh:mm".
std::string FormatRfc3339(const DateTimeOffset& value);

// The derived accessors of a date-time text member: a null text gives null; a text that is no
// date-time fails with std::invalid_argument. Setting a value stores it as Google's UTC text.
std::optional<DateTime> DateTimeFromText(const std::optional<std::string>& text);
std::optional<DateTimeOffset> DateTimeOffsetFromText(const std::optional<std::string>& text);
std::optional<std::string> TextFromDateTime(const std::optional<DateTime>& value);
std::optional<std::string> TextFromDateTimeOffset(const std::optional<DateTimeOffset>& value);

}  // namespace records
