/*
 * Turns plain calendar numbers into the two kinds of time the tests compare: a wall-clock reading
 * tagged with a kind, and a UTC instant. Both start from midnight of the day and add the time to
 * it.
 */
#pragma once
// Readings and instants for date and schedule tests, written as calendar fields.
#include <chrono>
#include <string>

#include "host/date_time.h"

namespace host::date_fixtures {

inline DateTime At(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                   int second = 0, DateTimeKind kind = DateTimeKind::Local) {
  date::local_days date{date::year{year} / month / day};
  return DateTime{DateTime::Reading{date + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                                    std::chrono::seconds(second)},
                  kind};
}

inline date::sys_seconds Utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                             int second = 0) {
  return date::sys_days{date::year{year} / month / day} + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// Leaves the kind out: Local and Utc values with the same clock print alike.
inline std::string Show(const DateTime& d) {
  return date::format("%F %T", d.clock);
}

}  // namespace host::date_fixtures
