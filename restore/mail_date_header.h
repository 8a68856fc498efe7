#pragma once
// Gmail dates a restored message by its Date header. A message whose header block holds no Date
// header that reads as a date gets one made from the backed-up arrival time; no other byte of
// the message changes. Thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace restore {

// None when the first Date header of `raw` reads as a date. Otherwise the message with its
// Date lines replaced by one "Date: " line for `internal_date_ms` (milliseconds since the
// epoch, UTC), at the place of the first one, or at the end of the header block when there was
// none; the new line ends like the message's first line.
std::optional<std::string> WithReadableDateHeader(std::string_view raw, int64_t internal_date_ms);

// "Wed, 01 Jan 2020 10:00:00 +0000".
std::string MailDateText(int64_t milliseconds);

}  // namespace restore
