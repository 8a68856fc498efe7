#pragma once
// A date-time as lists, records and schedules carry it: the reading of a clock (calendar date and
// time of day, in 100-nanosecond ticks) and which clock it was read from. Local and unspecified
// readings stand for instants of the local time zone, UTC readings for themselves; an instant is
// only ever obtained through a zone. Comparison looks at the reading and the kind.
#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <ratio>

namespace host {

enum class DateTimeKind { Unspecified = 0, Utc = 1, Local = 2 };

struct DateTime {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  using Reading = date::local_time<Ticks>;
  using Instant = std::chrono::sys_time<Ticks>;

  Reading clock{};
  DateTimeKind kind = DateTimeKind::Unspecified;

  // 0001-01-01 00:00, which stands for "no value".
  static DateTime MinValue();
  // The current local time.
  static DateTime Now();
  // The reading of instant on the clocks of zone, of local kind.
  static DateTime FromInstant(Instant instant, const date::time_zone& zone);

  // The instant of this reading. A reading the local clock skipped (a daylight-saving gap) is
  // taken with the offset before the change, so it lands as far past the change as it lay past
  // the gap's start; a reading it showed twice stands for the first time it showed it.
  Instant ToInstant(const date::time_zone& zone) const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The machine's local zone: the zone TZ names when it names one of the database, else the
// system's configured zone, else UTC.
const date::time_zone& LocalTimeZone();

}  // namespace host
