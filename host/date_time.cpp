#include "host/date_time.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace host {

DateTime DateTime::MinValue() {
  using namespace date::literals;
  return DateTime{Reading{date::local_days{1_y / 1 / 1}}, DateTimeKind::Unspecified};
}

DateTime DateTime::Now() {
  return FromInstant(std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now()),
                     LocalTimeZone());
}

DateTime DateTime::FromInstant(Instant instant, const date::time_zone& zone) {
  return DateTime{zone.to_local(instant), DateTimeKind::Local};
}

DateTime::Instant DateTime::ToInstant(const date::time_zone& zone) const {
  if (kind == DateTimeKind::Utc)
    return Instant{clock.time_since_epoch()};
  date::local_info info = zone.get_info(std::chrono::floor<std::chrono::seconds>(clock));
  // For a nonexistent reading `first` is the period before the gap; for an ambiguous one the
  // earlier of the two.
  return Instant{clock.time_since_epoch()} - info.first.offset;
}

const date::time_zone& LocalTimeZone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name = tz;
    if (name.front() == ':')
      name.remove_prefix(1);  // POSIX allows ":Area/City"
    try {
      return *date::locate_zone(name);
    } catch (const std::runtime_error&) {
      // Not a zone of the database (a bare POSIX rule such as "<+03>-3"): fall back.
    }
  }
  try {
    return *date::current_zone();
  } catch (const std::runtime_error&) {
    return *date::locate_zone("Etc/UTC");  // no zone configured: UTC, as the C library does
  }
}

}  // namespace host
