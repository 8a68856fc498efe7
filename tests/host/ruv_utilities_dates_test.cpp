// Unix time stamps, week numbers and the two crontab checks, in explicit zones and at a fixed
// "now"; never the machine's clock or zone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/date_time.h"
#include "host/ruv_utilities.h"
#include "tests/host/date_time_fixtures.h"

namespace host {
namespace {

using date_fixtures::At;
using date_fixtures::Show;
using date_fixtures::Utc;
using std::chrono::seconds;

// Checks conversions between Unix time stamps and date readings, week numbers, and what a crontab
// text says about its interval and next run. The tests are mostly tables: a loop hands each row,
// with a named zone, to RuvUtilities and names the row when a check fails. "Now" is passed in as
// an argument, so results don't depend on when the tests run. The last test differs: it changes
// the process-wide TZ variable and has to put it back for whatever runs later.
const date::time_zone& Zone(const char* name) {
  return *date::locate_zone(name);
}

// The arguments are a UTC reading, so no zone is involved: UnixSeconds(2024, 1, 7, 3) gives
// 1704596400.
std::int64_t UnixSeconds(int year, unsigned month, unsigned day, int hour = 0) {
  return std::chrono::duration_cast<seconds>(Utc(year, month, day, hour).time_since_epoch())
      .count();
}

TEST(UnixTimestampTest, LocalReadingsThroughTheZone) {
  struct Case {
    DateTime d;
    const char* zone;
    std::int64_t seconds;
  };
  // The kind decides whether the zone counts. Local and Unspecified readings are taken as wall
  // time in the zone, so 09:07 in New York is 14:07 UTC; a Utc reading ignores the zone, so 14:07
  // gives the same stamp.
  const std::vector<Case> cases = {
      {At(1970, 1, 1), "Etc/UTC", 0},
      {At(2024, 3, 5, 9, 7), "America/New_York", 1709647620},  // EST, 14:07 UTC
      {At(2024, 3, 5, 19, 37), "Asia/Kolkata", 1709647620},
      {At(2024, 3, 5, 9, 7, 0, DateTimeKind::Unspecified), "America/New_York", 1709647620},
      {At(2024, 3, 5, 14, 7, 0, DateTimeKind::Utc), "America/New_York", 1709647620},
      // 02:30 does not exist on 10 March: read with the offset before the change (03:30 EDT).
      {At(2024, 3, 10, 2, 30), "America/New_York", 1710055800},
      // 01:30 on 3 November happens twice: the first time, still EDT.
      {At(2024, 11, 3, 1, 30), "America/New_York", 1730611800},
      {At(2040, 1, 1, 0, 0, 0, DateTimeKind::Utc), "Etc/UTC", 2208988800},  // past 2038
      {At(1969, 12, 31, 23, 59, 59), "Etc/UTC", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RuvUtilities::ToUnixTimestamp(c.d, Zone(c.zone)), c.seconds)
        << Show(c.d) << " in " << c.zone;
}

TEST(UnixTimestampTest, FractionsAreCutTowardZero) {
  const date::time_zone& utc = Zone("Etc/UTC");
  // A tick is 100 nanoseconds, so 12'345'678 ticks are 1.2345678 s.
  DateTime after{At(1970, 1, 1).clock + DateTime::Ticks(12'345'678),
                 DateTimeKind::Utc};  // 1.2345678 s
  DateTime before{At(1970, 1, 1).clock - DateTime::Ticks(5'009'999),
                  DateTimeKind::Utc};  // -0.5009999 s
  EXPECT_EQ(RuvUtilities::ToUnixTimestamp(after, utc), 1);
  EXPECT_EQ(RuvUtilities::ToUnixTimestampMs(after, utc), 1234);
  // Before 1970 cutting and flooring differ: -0.5009999 s is cut to 0 s and -500 ms, where
  // flooring would give -1 and -501.
  EXPECT_EQ(RuvUtilities::ToUnixTimestamp(before, utc), 0);
  EXPECT_EQ(RuvUtilities::ToUnixTimestampMs(before, utc), -500);
  EXPECT_EQ(RuvUtilities::ToUnixTimestampMs(At(2024, 3, 5, 9, 7), Zone("America/New_York")),
            1709647620000);
}

TEST(UnixTimestampTest, FromUnixTimeGivesLocalReadings) {
  // FromUnixTimestamp takes milliseconds and FromUnixTimestampSecond takes seconds; mixing them up
  // is a factor of 1000.
  DateTime ny = RuvUtilities::FromUnixTimestamp(1709647620123, Zone("America/New_York"));
  EXPECT_EQ(Show(ny), "2024-03-05 09:07:00.1230000");
  EXPECT_EQ(ny.kind, DateTimeKind::Local);
  EXPECT_EQ(Show(RuvUtilities::FromUnixTimestampSecond(1709647620, Zone("Asia/Kolkata"))),
            "2024-03-05 19:37:00.0000000");
  // This stamp is above 2147483647, so it fails if seconds ever pass through a signed 32-bit
  // integer. It is midnight UTC on 1 January 2040, five hours later than the New York reading.
  EXPECT_EQ(Show(RuvUtilities::FromUnixTimestampSecond(2208988800, Zone("America/New_York"))),
            "2039-12-31 19:00:00.0000000");
  EXPECT_EQ(Show(RuvUtilities::FromUnixTimestampSecond(-1, Zone("Etc/UTC"))),
            "1969-12-31 23:59:59.0000000");
  // Round trip through a local reading.
  const date::time_zone& berlin = Zone("Europe/Berlin");
  // The instant is 12:00:00.5 UTC on 1 July, 14:00:00.5 in Berlin. That reading occurs once, so it
  // leads back to the same stamp; a reading in a repeated autumn hour could not promise this.
  EXPECT_EQ(RuvUtilities::ToUnixTimestampMs(RuvUtilities::FromUnixTimestamp(1719835200500, berlin),
                                            berlin),
            1719835200500);
}

TEST(UnixTimestampTest, RejectsInstantsOutsideTheYearsOneTo9999) {
  const date::time_zone& utc = Zone("Etc/UTC");
  // Both ends of the range are themselves valid: the first millisecond of year 1 and the last one
  // of year 9999.
  EXPECT_EQ(Show(RuvUtilities::FromUnixTimestamp(-62135596800000, utc)),
            "0001-01-01 00:00:00.0000000");
  EXPECT_EQ(Show(RuvUtilities::FromUnixTimestamp(253402300799999, utc)),
            "9999-12-31 23:59:59.9990000");
  // The first two values lie one millisecond outside either end. The third is the length of the
  // whole range, 62135596800000 + 253402300800000. The two extremes would overflow 64 bits if they
  // were scaled to ticks before the range check.
  for (std::int64_t ms :
       {std::int64_t{-62135596800001}, std::int64_t{253402300800000}, std::int64_t{315537897600000},
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
    EXPECT_THROW(RuvUtilities::FromUnixTimestamp(ms, utc), std::out_of_range) << ms;
  EXPECT_THROW(RuvUtilities::FromUnixTimestampSecond(253402300800, utc), std::out_of_range);
  EXPECT_THROW(RuvUtilities::FromUnixTimestampSecond(-62135596801, utc), std::out_of_range);
}

TEST(WeekOfYearTest, SundayWeeksFromFirstJanuary) {
  struct Case {
    std::int64_t unix_seconds;
    const char* zone;
    int week;
  };
  // Week 1 starts on 1 January whatever the weekday, and each Sunday starts a new week. With
  // Sunday as 0, the week is (days since 1 January + weekday of 1 January) / 7 + 1: for 31
  // December 2000 that is (365 + 6) / 7 + 1 = 54.
  const std::vector<Case> cases = {
      {UnixSeconds(2023, 1, 1, 12), "Etc/UTC", 1},  // a Sunday
      {UnixSeconds(2023, 1, 7, 12), "Etc/UTC", 1},
      {UnixSeconds(2023, 1, 8, 12), "Etc/UTC", 2},
      {UnixSeconds(2023, 12, 31, 12), "Etc/UTC", 53},
      {UnixSeconds(2024, 1, 1, 12), "Etc/UTC", 1},  // a Monday
      {UnixSeconds(2024, 1, 6, 12), "Etc/UTC", 1},
      {UnixSeconds(2024, 1, 7, 12), "Etc/UTC", 2},
      {UnixSeconds(2024, 12, 31, 12), "Etc/UTC", 53},
      {UnixSeconds(2000, 1, 1, 12), "Etc/UTC", 1},  // leap year starting on a Saturday
      {UnixSeconds(2000, 1, 2, 12), "Etc/UTC", 2},
      {UnixSeconds(2000, 12, 31, 12), "Etc/UTC", 54},
      // The local date decides: 03:00 UTC on Sunday 7 January is Saturday evening in New York.
      {UnixSeconds(2024, 1, 7, 3), "Etc/UTC", 2},
      {UnixSeconds(2024, 1, 7, 3), "America/New_York", 1},
      {UnixSeconds(2024, 1, 1, 3), "America/New_York", 53},  // still 2023 there
  };
  for (const Case& c : cases)
    EXPECT_EQ(RuvUtilities::GetWeekOfYear(c.unix_seconds, Zone(c.zone)), c.week)
        << c.unix_seconds << " in " << c.zone;
}

// Zero means that no interval could be given: no text, a text that is not a valid five-field
// crontab, or no run within 7 days of now.
TEST(VerifyCronTabTest, ShortestIntervalInMinutes) {
  struct Case {
    std::optional<std::string> cron;
    std::chrono::system_clock::time_point now;
    double minutes;
  };
  const auto tuesday = Utc(2024, 3, 5, 14, 7, 30);  // 09:07:30 EST
  // Only the first run has to fall within the 7 days; the one after it may lie beyond. From 28
  // March, 1 April is near enough, and the 30 days to 1 May give 43200 minutes. With uneven gaps
  // the smallest counts: "0,5" gives 5, not 55. The daily 02:30 row stays at 1440, although the
  // run moved to 03:30 on 10 March is only 23 hours before the next.
  const std::vector<Case> cases = {
      {std::nullopt, tuesday, 0},
      {"", tuesday, 0},
      {"not a crontab", tuesday, 0},
      {"61 * * * *", tuesday, 0},
      {"0 0 * * * *", tuesday, 0},
      {"*/15 * * * *", tuesday, 15},
      {"* * * * *", tuesday, 1},
      {"0 * * * *", tuesday, 60},
      {"0,5 * * * *", tuesday, 5},
      {"0 9-17 * * 1-5", tuesday, 60},
      {"0 2 * * *", tuesday, 1440},
      {"0 2 * * 0", tuesday, 10080},           // once a week: its next run lies beyond the 7 days
      {"0 2 * * 2", tuesday, 10080},           // next Tuesday, almost 7 days ahead
      {"0 0 1 * *", tuesday, 0},               // the next run is 27 days away
      {"0 0 1 * *", Utc(2024, 3, 28), 43200},  // 1 April, then 1 May
      {"0 0 29 2 *", tuesday, 0},
      // Across the change of 10 March the week is still 7 days on the wall clock.
      {"0 12 * * 0", Utc(2024, 3, 7), 10080},
      {"30 2 * * *", Utc(2024, 3, 7), 1440},
  };
  const date::time_zone& zone = Zone("America/New_York");
  for (const Case& c : cases)
    EXPECT_EQ(RuvUtilities::VerifyCronTab(c.cron, c.now, zone), c.minutes)
        << c.cron.value_or("(none)");
}

// A missing, invalid or never matching crontab gives "now" itself as a local reading, not an
// error.
TEST(NextRunTimeTest, FirstRunAfterNow) {
  struct Case {
    std::optional<std::string> cron;
    std::chrono::system_clock::time_point now;
    std::string next;  // local reading in New York
  };
  const auto now = Utc(2024, 3, 5, 14, 7, 30);  // Tuesday 09:07:30 EST
  // The run must be strictly later than now: at exactly 09:15 a quarter-hourly job is next due at
  // 09:30. Months without the day are passed over, so just after midnight on 31 March the 31st
  // next comes in May.
  const std::vector<Case> cases = {
      {std::nullopt, now, "2024-03-05 09:07:30.0000000"},
      {"", now, "2024-03-05 09:07:30.0000000"},
      {"every day", now, "2024-03-05 09:07:30.0000000"},
      {"0 0 31 2 *", now, "2024-03-05 09:07:30.0000000"},  // never runs
      {"*/15 * * * *", now, "2024-03-05 09:15:00.0000000"},
      {"*/15 * * * *", Utc(2024, 3, 5, 14, 15), "2024-03-05 09:30:00.0000000"},
      {"0 3 * * 1", now, "2024-03-11 03:00:00.0000000"},
      {"0 0 1 * *", Utc(2024, 2, 1, 4, 59, 59), "2024-02-01 00:00:00.0000000"},
      {"0 0 31 * *", Utc(2024, 3, 31, 4, 0, 1), "2024-05-31 00:00:00.0000000"},
      // Runs further away than 10 days are still the next run.
      {"0 12 1 * *", now, "2024-04-01 12:00:00.0000000"},
      {"0 0 29 2 *", Utc(2024, 3, 1), "2028-02-29 00:00:00.0000000"},
      {"0 0 29 2 *", Utc(2024, 2, 28, 17), "2024-02-29 00:00:00.0000000"},
      // 02:30 is skipped on 10 March: the run comes an hour later, at 03:30 EDT.
      {"30 2 * * *", Utc(2024, 3, 9, 17), "2024-03-10 03:30:00.0000000"},
      {"30 1 * * *", Utc(2024, 11, 2, 17), "2024-11-03 01:30:00.0000000"},
  };
  const date::time_zone& zone = Zone("America/New_York");
  for (const Case& c : cases) {
    DateTime next = RuvUtilities::GetNextRunTime(c.cron, c.now, zone);
    EXPECT_EQ(Show(next), c.next) << c.cron.value_or("(none)");
    // Checked for every row, so the fallback to "now" must be marked Local too.
    EXPECT_EQ(next.kind, DateTimeKind::Local);
  }
}

TEST(LocalTimeZoneTest, FollowsTz) {
  const char* saved = getenv("TZ");
  // The text is copied because a later setenv may invalidate the pointer from getenv. An empty
  // optional keeps "TZ was not set" apart from "TZ was set to an empty text".
  std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TZ", "Asia/Kolkata", 1);
  EXPECT_EQ(LocalTimeZone().name(), "Asia/Kolkata");
  // Without a zone argument both conversions use the zone that TZ names at the time of the call;
  // no tzset is needed after the change.
  EXPECT_EQ(Show(RuvUtilities::FromUnixTimestampSecond(1709647620)), "2024-03-05 19:37:00.0000000");
  EXPECT_EQ(RuvUtilities::ToUnixTimestamp(At(2024, 3, 5, 19, 37)), 1709647620);
  // POSIX allows a colon before the zone name; it is not part of the name looked up.
  setenv("TZ", ":Europe/Berlin", 1);
  EXPECT_EQ(LocalTimeZone().name(), "Europe/Berlin");
  // An unknown name falls back to the system's zone instead of throwing.
  setenv("TZ", "Not/AZone", 1);
  EXPECT_EQ(LocalTimeZone().name(), date::current_zone()->name());
  // The checks above are EXPECTs, so a mismatch does not end the test before TZ is restored.
  if (old) {
    setenv("TZ", old->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
}  // namespace host
