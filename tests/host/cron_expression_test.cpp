// Crontab reading and the times it selects: parse errors, month ends, leap days, weekdays, and
// daylight-saving changes in explicit zones (never the machine's).
#include "host/cron_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/date_time_fixtures.h"

namespace host {
namespace {

using date_fixtures::Utc;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Builds a wall-clock reading that belongs to no zone. Only a zone can turn it into an instant,
// and around a clock change one reading may match two instants or none.
date::local_seconds Reading(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                            int second = 0) {
  return date::local_days{date::year{year} / month / day} + hours(hour) + minutes(minute) +
         seconds(second);
}

// The two overloads keep readings and instants apart in failure messages: an instant ends in Z.
// Both stop at the minute, the finest field a five-field crontab has.
std::string Show(date::local_seconds t) {
  return date::format("%F %R", t);
}
std::string Show(date::sys_seconds t) {
  return date::format("%F %RZ", t);
}

// Covers bad syntax, values out of range, and fields that are valid one by one but can never match
// together. The last kind needs a calendar check: "* * 31 4,6,9,11 *" names only months of 30
// days.
TEST(CronParseTest, RejectsWhatIsNotAFiveFieldCrontab) {
  const std::vector<std::string> texts = {
      "",
      "   ",
      "* * * *",
      "0 * * * * *",  // no seconds field
      "60 * * * *",
      "* 24 * * *",
      "* * 0 * *",
      "* * 32 * *",
      "* * * 0 *",
      "* * * 13 *",
      "* * * * 8",
      "*/0 * * * *",
      "5-1 * * * *",
      "a * * * *",
      "1.5 * * * *",
      "-1 * * * *",
      "1- * * * *",
      "1,,2 * * * *",
      "1, * * * *",
      "*/5/2 * * * *",
      "*/ * * * *",
      "* * * FOO *",
      "* * * * MONDAY",
      "* * * JAN-FOO *",
      "* * L * *",
      "? * * * *",
      "99999999999 * * * *",
      "* * 31 2 *",  // never: no 31 February
      "* * 30,31 2 *",
      "* * 31 4,6,9,11 *",
      "0 0 31 2 */2",  // a "*" day-of-week field still needs the day of month
  };
  // The quotes in the message make the empty and the blank text visible when one of them fails.
  for (const std::string& text : texts)
    EXPECT_THROW(CronExpression::Parse(text), CronFormatException) << "'" << text << "'";
}

TEST(CronParseTest, MessageNamesTheTextAndTheField) {
  try {
    CronExpression::Parse("0 25 * * *");
    // Without this line the test would pass when nothing is thrown, because the only check is in
    // the handler.
    FAIL() << "no exception";
  } catch (const CronFormatException& e) {
    // Fixes the full wording: the text as given, the field by name, the value and its allowed
    // range.
    EXPECT_STREQ(e.what(),
                 "Invalid crontab '0 25 * * *': hour field: value 25 is out of range 0-23");
  }
}

TEST(CronParseTest, AcceptsNamesRangesStepsAndBlanks) {
  for (const std::string text :
       {"0 0 29 2 *", "0 0 31 2 1", "* * * * 7", "0 0 * jan-MAR Mon-fri", "\t0  12 * *  SUN ",
        "5/15 */2 1-31/10 */3 0-7", "0 0 * * 5-7", "59 23 31 12 *"})
    EXPECT_NO_THROW(CronExpression::Parse(text)) << "'" << text << "'";
}

// Works on readings alone, with no zone, so clock changes play no part. The result is strictly
// later than the start: midnight on 5 March gives midnight on 6 March.
TEST(CronNextReadingTest, CalendarWalk) {
  struct Case {
    std::string cron;
    date::local_seconds after;
    date::local_seconds next;
  };
  const std::vector<Case> cases = {
      {"0 0 * * *", Reading(2024, 3, 5), Reading(2024, 3, 6)},  // strictly after
      {"15 9 * * *", Reading(2024, 3, 5, 9, 14, 59), Reading(2024, 3, 5, 9, 15)},
      {"15 9 * * *", Reading(2024, 3, 5, 9, 15, 1), Reading(2024, 3, 6, 9, 15)},
      {"*/15 * * * *", Reading(2024, 3, 5, 9, 7, 30), Reading(2024, 3, 5, 9, 15)},
      {"*/20 9-10 * * *", Reading(2024, 3, 5, 10, 40), Reading(2024, 3, 6, 9, 0)},
      {"5/15 * * * *", Reading(2024, 3, 5, 10, 50), Reading(2024, 3, 5, 11, 5)},
      // Month ends: days a month does not have are skipped.
      {"0 0 31 * *", Reading(2024, 1, 31), Reading(2024, 3, 31)},
      {"0 0 31 * *", Reading(2024, 3, 31, 0, 0, 1), Reading(2024, 5, 31)},
      {"0 0 30 * *", Reading(2024, 1, 30), Reading(2024, 3, 30)},
      {"0 0 1 * *", Reading(2024, 12, 31, 23, 59), Reading(2025, 1, 1)},
      {"59 23 31 12 *", Reading(2024, 12, 31, 23, 59), Reading(2025, 12, 31, 23, 59)},
      {"0 0 * FEB *", Reading(2024, 2, 29), Reading(2025, 2, 1)},
      // Leap days, including a century that is not a leap year.
      {"0 0 29 2 *", Reading(2024, 2, 28, 12), Reading(2024, 2, 29)},
      {"0 0 29 2 *", Reading(2024, 2, 29), Reading(2028, 2, 29)},
      {"0 0 29 2 *", Reading(2096, 3, 1), Reading(2104, 2, 29)},
      {"0 0 29 2 */1", Reading(2024, 3, 1), Reading(2028, 2, 29)},
      {"0 0 29 2 1", Reading(2024, 3, 1), Reading(2025, 2, 3)},     // 29 Feb or a Monday in Feb
      {"0 0 29 2 */7", Reading(2024, 3, 1), Reading(2032, 2, 29)},  // 29 Feb on a Sunday
      // Weekdays: 0 and 7 and SUN are Sunday; both day fields restricted means either.
      {"0 0 * * 1", Reading(2024, 3, 5), Reading(2024, 3, 11)},
      {"0 0 * * 0", Reading(2024, 3, 5), Reading(2024, 3, 10)},
      {"0 0 * * 7", Reading(2024, 3, 5), Reading(2024, 3, 10)},
      {"0 0 * * sun", Reading(2024, 3, 5), Reading(2024, 3, 10)},
      {"0 0 * * 5-7", Reading(2024, 3, 5), Reading(2024, 3, 8)},
      {"0 8 * * MON-FRI", Reading(2024, 3, 8, 9), Reading(2024, 3, 11, 8)},
      {"0 0 13 * 5", Reading(2024, 3, 5), Reading(2024, 3, 8)},    // the 13th or a Friday
      {"0 0 */2 * 5", Reading(2024, 3, 5), Reading(2024, 3, 15)},  // an odd day and a Friday
      {"0 0 13 * *", Reading(2024, 3, 5), Reading(2024, 3, 13)},
  };
  for (const Case& c : cases) {
    auto next = CronExpression::Parse(c.cron).NextReading(c.after);
    // The result is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(next) << c.cron;
    EXPECT_EQ(Show(*next), Show(c.next)) << c.cron << " after " << Show(c.after);
  }
}

// America/New_York: 2024-03-10 02:00 EST becomes 03:00 EDT; 2024-11-03 02:00 EDT becomes
// 01:00 EST. Europe/Berlin: 2024-03-31 02:00 CET becomes 03:00 CEST.
struct OccurrenceCase {
  std::string name;
  std::string zone;
  std::string cron;
  // Both are instants and both are excluded: a run falling exactly on either one is not returned.
  date::sys_seconds from, to;
  // In time order, since the lists are compared element by element.
  std::vector<date::sys_seconds> expected;
};

// Two rules decide the clock-change rows. A crontab open to every hour follows elapsed time, so it
// runs in both passes of a repeated hour. One pinned to an hour runs only in the first pass, and
// when that hour is skipped it runs later by the length of the gap instead of being lost.
TEST(CronOccurrencesTest, FollowTheZoneThroughDaylightSavingChanges) {
  // Traced for New York: on 10 March 02:30 does not exist, so the run comes at 07:30Z, which is
  // 03:30 EDT. On 3 November 01:30 occurs at 05:30Z and again at 06:30Z; "30 1 * * *" takes the
  // first, "30 * * * *" takes both. A search starting at 06:10Z is already in the second pass, so
  // the pinned run waits until 4 November.
  const std::vector<OccurrenceCase> cases = {
      {"half-hourly through the skipped hour keeps its pace",
       "America/New_York",
       "*/30 * * * *",
       Utc(2024, 3, 10, 6, 0),  // 01:00 EST
       Utc(2024, 3, 10, 8, 0),  // 04:00 EDT
       {Utc(2024, 3, 10, 6, 30), Utc(2024, 3, 10, 7, 0), Utc(2024, 3, 10, 7, 30)}},
      {"a daily run in the skipped hour runs once, an hour later",
       "America/New_York",
       "30 2 * * *",
       Utc(2024, 3, 9),
       Utc(2024, 3, 12),
       {Utc(2024, 3, 9, 7, 30), Utc(2024, 3, 10, 7, 30), Utc(2024, 3, 11, 6, 30)}},
      {"hourly through the repeated hour runs in both passes",
       "America/New_York",
       "30 * * * *",
       Utc(2024, 11, 3, 4, 0),  // 00:00 EDT
       Utc(2024, 11, 3, 8, 0),  // 03:00 EST
       {Utc(2024, 11, 3, 4, 30), Utc(2024, 11, 3, 5, 30), Utc(2024, 11, 3, 6, 30),
        Utc(2024, 11, 3, 7, 30)}},
      {"a daily run in the repeated hour runs once",
       "America/New_York",
       "30 1 * * *",
       Utc(2024, 11, 2),
       Utc(2024, 11, 5),
       {Utc(2024, 11, 2, 5, 30), Utc(2024, 11, 3, 5, 30), Utc(2024, 11, 4, 6, 30)}},
      {"minutes of one hour run only in its first pass",
       "America/New_York",
       "*/20 1 * * *",
       Utc(2024, 11, 3, 4, 0),
       Utc(2024, 11, 4, 7, 0),
       {Utc(2024, 11, 3, 5, 0), Utc(2024, 11, 3, 5, 20), Utc(2024, 11, 3, 5, 40),
        Utc(2024, 11, 4, 6, 0), Utc(2024, 11, 4, 6, 20), Utc(2024, 11, 4, 6, 40)}},
      {"the search starts in the second pass",
       "America/New_York",
       "30 * * * *",
       Utc(2024, 11, 3, 6, 10),  // 01:10 EST
       Utc(2024, 11, 3, 7, 31),
       {Utc(2024, 11, 3, 6, 30), Utc(2024, 11, 3, 7, 30)}},
      {"the same pinned hour resumes after the second pass",
       "America/New_York",
       "30 1 * * *",
       Utc(2024, 11, 3, 6, 10),
       Utc(2024, 11, 5),
       {Utc(2024, 11, 4, 6, 30)}},
      {"a Berlin run at the skipped 02:00",
       "Europe/Berlin",
       "0 2 * * *",
       Utc(2024, 3, 30),
       Utc(2024, 4, 2),
       {Utc(2024, 3, 30, 1, 0), Utc(2024, 3, 31, 1, 0), Utc(2024, 4, 1, 0, 0)}},
      {"weekdays and a month end in New York",
       "America/New_York",
       "0 9 * * MON",
       Utc(2024, 2, 20),
       Utc(2024, 3, 19),
       {Utc(2024, 2, 26, 14, 0), Utc(2024, 3, 4, 14, 0), Utc(2024, 3, 11, 13, 0),
        Utc(2024, 3, 18, 13, 0)}},
      {"a zone with a half-hour offset",
       "Asia/Kolkata",
       "0 0 29 2 *",
       Utc(2024, 2, 1),
       Utc(2024, 3, 1),
       {Utc(2024, 2, 28, 18, 30)}},
      {"UTC has no changes",
       "Etc/UTC",
       "0 0 1 * *",
       Utc(2024, 1, 1),
       Utc(2024, 4, 1),
       {Utc(2024, 2, 1), Utc(2024, 3, 1)}},  // both ends excluded
  };
  for (const OccurrenceCase& c : cases) {
    // The zone is looked up by name in the time zone database, which throws for a name it does not
    // know.
    auto got = CronExpression::Parse(c.cron).Occurrences(c.from, c.to, *date::locate_zone(c.zone));
    // Compared as text so that a mismatch prints readable times, not raw second counts.
    std::vector<std::string> got_text, expected_text;
    for (auto t : got)
      got_text.push_back(Show(t));
    for (auto t : c.expected)
      expected_text.push_back(Show(t));
    EXPECT_EQ(got_text, expected_text) << c.name;
  }
}

// The start, 1 March 2024 00:00Z, is still 19:00 on 29 February in New York. That day's midnight
// run has passed, so the search must cross four years. Midnight EST is 05:00Z.
TEST(CronNextTest, FindsARunYearsAway) {
  const date::time_zone& zone = *date::locate_zone("America/New_York");
  auto leap = CronExpression::Parse("0 0 29 2 *").Next(Utc(2024, 3, 1), zone);
  ASSERT_TRUE(leap);
  EXPECT_EQ(Show(*leap), Show(Utc(2028, 2, 29, 5, 0)));
}

}  // namespace
}  // namespace host
