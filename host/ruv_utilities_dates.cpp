/*
 * Converts between Unix times and local date-times, numbers weeks, and evaluates crontabs. Each
 * public operation has a short form that supplies the local zone, and for crontabs the current
 * time, to the overload that does the work. Unix times outside the supported years throw, whereas
 * an unreadable crontab is swallowed and gives a fallback value.
 */
#include <algorithm>
#include <stdexcept>

#include "host/cron_expression.h"
#include "host/date_time.h"
#include "host/ruv_utilities.h"

namespace host {
namespace {

using std::chrono::days;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Unix times of 0001-01-01 00:00:00 and 9999-12-31 23:59:59.999 UTC, the span of a date-time.
constexpr std::int64_t kFirstMilliseconds = -62'135'596'800'000;
constexpr std::int64_t kLastMilliseconds = 253'402'300'799'999;

DateTime::Instant InstantOf(std::chrono::system_clock::time_point now) {
  // Rounds down rather than toward zero, so a time before 1970 also maps to the tick at or before
  // it.
  return std::chrono::floor<DateTime::Ticks>(now);
}

}  // namespace

std::int64_t RuvUtilities::ToUnixTimestamp(const DateTime& d) {
  return ToUnixTimestamp(d, LocalTimeZone());
}

std::int64_t RuvUtilities::ToUnixTimestamp(const DateTime& d, const date::time_zone& zone) {
  return std::chrono::duration_cast<seconds>(d.ToInstant(zone).time_since_epoch()).count();
}

std::int64_t RuvUtilities::ToUnixTimestampMs(const DateTime& d) {
  return ToUnixTimestampMs(d, LocalTimeZone());
}

std::int64_t RuvUtilities::ToUnixTimestampMs(const DateTime& d, const date::time_zone& zone) {
  return std::chrono::duration_cast<milliseconds>(d.ToInstant(zone).time_since_epoch()).count();
}

DateTime RuvUtilities::FromUnixTimestamp(std::int64_t milliseconds) {
  return FromUnixTimestamp(milliseconds, LocalTimeZone());
}

DateTime RuvUtilities::FromUnixTimestamp(std::int64_t ms, const date::time_zone& zone) {
  if (ms < kFirstMilliseconds || ms > kLastMilliseconds)
    throw std::out_of_range("Unix time " + std::to_string(ms) +
                            " ms lies outside the years 1 to 9999");
  return DateTime::FromInstant(DateTime::Instant{milliseconds(ms)}, zone);
}

DateTime RuvUtilities::FromUnixTimestampSecond(std::int64_t seconds) {
  return FromUnixTimestampSecond(seconds, LocalTimeZone());
}

DateTime RuvUtilities::FromUnixTimestampSecond(std::int64_t s, const date::time_zone& zone) {
  // The integer division drops the 999 ms of the upper bound, which leaves 253402300799, the last
  // whole second of year 9999.
  if (s < kFirstMilliseconds / 1000 || s > kLastMilliseconds / 1000)
    throw std::out_of_range("Unix time " + std::to_string(s) +
                            " s lies outside the years 1 to 9999");
  return DateTime::FromInstant(DateTime::Instant{seconds(s)}, zone);
}

int RuvUtilities::GetWeekOfYear(std::int64_t unix_seconds) {
  return GetWeekOfYear(unix_seconds, LocalTimeZone());
}

int RuvUtilities::GetWeekOfYear(std::int64_t unix_seconds, const date::time_zone& zone) {
  // The day is taken from the zone's wall clock, so the same instant can fall in different weeks
  // in two zones.
  date::local_days day =
      std::chrono::floor<days>(FromUnixTimestampSecond(unix_seconds, zone).clock);
  date::local_days new_year{date::year_month_day{day}.year() / 1 / 1};
  auto day_of_year = (day - new_year).count();  // 0 for 1 January
  // Adding the weekday of 1 January (Sunday is 0) aligns the count to Sundays. In 2023, which
  // began on a Sunday, 7 January gives (6 + 0) / 7 + 1 = 1 and 8 January gives 2. In 2000, a leap
  // year that began on a Saturday, 31 December gives (365 + 6) / 7 + 1 = 54.
  return static_cast<int>((day_of_year + date::weekday{new_year}.c_encoding()) / 7 + 1);
}

double RuvUtilities::VerifyCronTab(const std::optional<std::string>& crontab) {
  return VerifyCronTab(crontab, std::chrono::system_clock::now(), LocalTimeZone());
}

double RuvUtilities::VerifyCronTab(const std::optional<std::string>& crontab,
                                   std::chrono::system_clock::time_point now,
                                   const date::time_zone& zone) {
  if (!crontab || crontab->empty())
    return 0;
  try {
    CronExpression cron = CronExpression::Parse(*crontab);
    // On the wall clock, so that a daylight-saving change neither shortens nor stretches the
    // interval of a daily or weekly schedule; a run within the window is measured to its
    // successor even when that lies beyond, so a weekly schedule shows its week.
    date::local_seconds reading = zone.to_local(std::chrono::floor<seconds>(now));
    std::optional<seconds> shortest;
    // Each pass measures one run against its successor, then moves on to that successor. For runs
    // at 01:00 and 03:00 every day the gaps are 2 and 22 hours, so the result is 7200 / 60 = 120
    // minutes.
    for (auto run = cron.NextReading(reading); run && *run < reading + days(7);) {
      auto next = cron.NextReading(*run);
      // A schedule that ends here keeps the shortest gap found so far; with no gap at all the
      // result is 0.
      if (!next)
        break;
      // For the first pair value_or supplies the gap itself, so no artificial starting maximum is
      // needed.
      shortest = std::min(shortest.value_or(*next - *run), *next - *run);
      run = next;
    }
    return shortest ? static_cast<double>(shortest->count()) / 60.0 : 0.0;
  } catch (const std::exception&) {
    return 0;  // unreadable: the callers treat 0 as "no valid interval"
  }
}

DateTime RuvUtilities::GetNextRunTime(const std::optional<std::string>& crontab) {
  return GetNextRunTime(crontab, std::chrono::system_clock::now(), LocalTimeZone());
}

DateTime RuvUtilities::GetNextRunTime(const std::optional<std::string>& crontab,
                                      std::chrono::system_clock::time_point now,
                                      const date::time_zone& zone) {
  // Computed before parsing because every fallback below returns it: no crontab, an unreadable
  // one, or one without a further run. It keeps the fraction of a second that the search below
  // drops.
  DateTime now_local = DateTime::FromInstant(InstantOf(now), zone);
  if (!crontab || crontab->empty())
    return now_local;
  try {
    CronExpression cron = CronExpression::Parse(*crontab);
    // Unlike VerifyCronTab, this search is given the zone and yields an instant, which is then
    // turned back into a local date-time.
    if (auto next = cron.Next(std::chrono::floor<seconds>(now), zone))
      return DateTime::FromInstant(*next, zone);
  } catch (const std::exception&) {
    // Unreadable: now, as for no crontab.
  }
  return now_local;
}

}  // namespace host
