#pragma once
// Local readings in the current zone (TZ) as instants, and instants as the catalogue stores them.
#include <date/date.h>

#include <chrono>

#include "catalogue/catalogue_time.h"
#include "host/date_time.h"

namespace jobs_test {

// The instant of a local reading (a skipped reading as host::DateTime places it).
inline std::chrono::system_clock::time_point LocalAt(int year, unsigned month, unsigned day,
                                                     int hour = 0, int minute = 0, int second = 0) {
  const host::DateTime reading{
      host::DateTime::Reading{date::local_days{date::year{year} / month / day}} +
          std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second),
      host::DateTimeKind::Local};
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      reading.ToInstant(host::LocalTimeZone()));
}

inline catalogue::DateTime StoredLocal(std::chrono::system_clock::time_point instant) {
  return catalogue::ToStoredDateTime(host::DateTime::FromInstant(
      std::chrono::time_point_cast<host::DateTime::Ticks>(instant), host::LocalTimeZone()));
}

}  // namespace jobs_test
