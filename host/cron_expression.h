#pragma once
// A five-field crontab (minute, hour, day of month, month, day of week) and the times it selects.
// Fields take "*", numbers, month and day names (JAN-DEC, SUN-SAT, any case), ranges "a-b",
// steps "*/n", "a-b/n" and "a/n", and lists "x,y"; day of week 0 and 7 are Sunday. When both
// day fields are restricted a day matches either; when one starts with "*" both must match.
//
// Readings are local wall-clock times. Instants follow a time zone's changes: a selected reading
// the clock skips runs as far after the change as it lay after the gap's start; a reading the
// clock shows twice runs the first time, and the second time too when the crontab selects every
// hour, so that hourly and finer schedules keep their pace in real time. Immutable once parsed;
// safe to share between threads.
#include <date/tz.h>

#include <bitset>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class CronFormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CronExpression {
 public:
  // Throws CronFormatException for text that is not a crontab or selects no time at all
  // (such as 31 February).
  static CronExpression Parse(std::string_view text);

  // The first selected reading strictly after `after`, ignoring time zones; none within
  // kSearchYears.
  std::optional<date::local_seconds> NextReading(date::local_seconds after) const;
  // The first instant strictly after `after` at which the crontab fires in zone.
  std::optional<date::sys_seconds> Next(date::sys_seconds after, const date::time_zone& zone) const;
  // The instants strictly between from and to, in order.
  std::vector<date::sys_seconds> Occurrences(date::sys_seconds from, date::sys_seconds to,
                                             const date::time_zone& zone) const;

  const std::string& Text() const { return text_; }

  // How far a search looks ahead: long enough for every possible crontab to fire again (29
  // February on a given weekday recurs within 40 years).
  static constexpr int kSearchYears = 50;

 private:
  CronExpression() = default;
  bool DayMatches(date::year_month_day ymd) const;
  // The first selected reading at or after from and before end.
  std::optional<date::local_seconds> FirstReading(date::local_seconds from,
                                                  date::local_seconds end) const;

  std::string text_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_of_month_;  // 1-31
  std::bitset<13> months_;         // 1-12
  std::bitset<7> days_of_week_;    // 0 = Sunday
  bool day_of_month_star_ = false;
  bool day_of_week_star_ = false;
};

}  // namespace host
