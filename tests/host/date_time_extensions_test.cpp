// The list forms of date-times, each against a fixed "now": exact texts at the day, month, year
// and 12-hour boundaries.
#include "host/date_time_extensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/date_time_fixtures.h"

namespace host {
namespace {

using date_fixtures::At;
using date_fixtures::Show;

// Shared by all four tests below: the value to format, the moment it is seen from, and the exact
// text expected.
struct Case {
  DateTime d;
  DateTime now;
  std::string text;
};

// The choice goes by calendar fields, not by elapsed time: 23:00 seen at 00:30 is only 90 minutes
// old but already gives the month. The month needs the same year too, so March 2023 seen from
// March 2024 gives "2023".
TEST(SepKeyTest, TodayMonthOrYear) {
  const DateTime now = At(2024, 3, 5, 10, 0);
  const std::vector<Case> cases = {
      {At(2024, 3, 5, 8, 0), now, "Today"},
      {At(2024, 3, 5, 0, 0), now, "Today"},
      {At(2024, 3, 5, 23, 0), now, "Today"},  // later today
      {At(2024, 3, 4, 23, 0), now, "Mar"},
      {At(2024, 3, 4, 23, 0), At(2024, 3, 5, 0, 30), "Mar"},  // under 24 hours, yesterday
      {At(2024, 3, 1, 0, 0), now, "Mar"},
      {At(2024, 3, 1, 0, 0), At(2024, 3, 31, 23, 59), "Mar"},
      {At(2024, 2, 29, 23, 59), now, "2024"},  // days ago, but last month
      {At(2024, 2, 5, 0, 0), At(2024, 3, 7, 23, 59), "2024"},
      {At(2023, 3, 10, 0, 0), now, "2023"},  // same month number a year ago
      {At(2023, 12, 31, 23, 0), At(2024, 1, 1, 0, 30), "2023"},
      {DateTime::MinValue(), now, "1"},
      {At(2024, 3, 5, 9, 0, 0, DateTimeKind::Utc), now, "Today"},  // readings, not instants
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateTimeExtensions::SepKey(c.d, c.now), c.text) << Show(c.d) << " at " << Show(c.now);
}

// Whole minutes are counted and the rest dropped: 1 minute 59 seconds is still "A minute ago", and
// 59 minutes 59 seconds is "59 minutes ago". At 60 minutes the form changes to month, day and
// time, without the year even for a date in the previous one. Future times join the first group,
// and the minimum value stands for no time at all.
TEST(PrettyDateTimeTest, MinutesAgoOrMonthDayTime) {
  const DateTime now = At(2024, 3, 5, 10, 0, 0);
  const std::vector<Case> cases = {
      {DateTime::MinValue(), now, " - "},
      {At(2024, 3, 5, 10, 0, 0), now, "A minute ago"},
      {At(2024, 3, 5, 9, 58, 30), now, "A minute ago"},  // 90 seconds
      {At(2024, 3, 5, 9, 58, 1), now, "A minute ago"},   // 1 minute 59 seconds
      {At(2024, 3, 5, 10, 5, 0), now, "A minute ago"},   // in the future
      {At(2024, 3, 5, 9, 58, 0), now, "2 minutes ago"},
      {At(2024, 3, 5, 9, 1, 0), now, "59 minutes ago"},
      {At(2024, 3, 5, 9, 0, 1), now, "59 minutes ago"},
      {At(2024, 3, 5, 9, 0, 0), now, "03-05 09:00"},
      {At(2023, 12, 25, 18, 7, 0), now, "12-25 18:07"},
      {At(2024, 3, 5, 9, 30, 0, DateTimeKind::Utc), now, "30 minutes ago"},
      {At(2024, 3, 5, 9, 30, 0, DateTimeKind::Unspecified), now, "30 minutes ago"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateTimeExtensions::ToPrettyDateTime(c.d, c.now), c.text) << Show(c.d);
}

// Same day gives the time, and an earlier day of the same year gives month, day and time. The full
// date appears once the year differs or the age passes the 365-day mark; in a leap year that can
// happen within one year, as the two New Year rows show.
TEST(ReadableTimeTest, TimeMonthDayOrFullDate) {
  const DateTime now = At(2024, 3, 5, 10, 0);
  const std::vector<Case> cases = {
      {At(2024, 3, 5, 9, 7), now, "09:07"},
      {At(2024, 3, 5, 0, 0), now, "00:00"},
      {At(2024, 3, 5, 23, 59), now, "23:59"},  // later today
      {At(2024, 3, 4, 23, 59), now, "Mar 04 23:59"},
      {At(2024, 3, 5, 9, 7), At(2024, 3, 6, 8, 0), "Mar 05 09:07"},
      {At(2024, 1, 1, 0, 0), now, "Jan 01 00:00"},
      {At(2023, 12, 31, 23, 0), At(2024, 1, 2, 0, 0), "Dec 31, 2023"},
      {At(2023, 3, 5, 9, 7), now, "Mar 05, 2023"},
      // 2024 is a leap year: 1 January is 365 days and 23 hours before New Year's Eve 23:00.
      {At(2024, 1, 1, 0, 0), At(2024, 12, 30, 23, 0), "Jan 01 00:00"},
      {At(2024, 1, 1, 0, 0), At(2024, 12, 31, 23, 0), "Jan 01, 2024"},
      {DateTime::MinValue(), now, "Jan 01, 0001"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateTimeExtensions::ReadableTime(c.d, c.now), c.text)
        << Show(c.d) << " at " << Show(c.now);
}

// The short date takes over at exactly 60 days: 5 January 23:30 to 5 March 23:30 is 26 + 29 + 5
// days. It also takes over when the year differs, even at two days old.
TEST(ReadableTimeExTest, TwelveHourClockMonthDayOrShortDate) {
  // Late in the evening, so every time of day in the rows below is past or present.
  const DateTime now = At(2024, 3, 5, 23, 30);
  const std::vector<Case> cases = {
      {At(2024, 3, 5, 0, 5), now, "12:05 AM"},  // midnight's hour on a 12-hour clock
      {At(2024, 3, 5, 0, 30), now, "12:30 AM"},
      {At(2024, 3, 5, 1, 0), now, "01:00 AM"},
      {At(2024, 3, 5, 9, 7), now, "09:07 AM"},
      {At(2024, 3, 5, 11, 59), now, "11:59 AM"},
      {At(2024, 3, 5, 12, 0), now, "12:00 PM"},  // noon
      {At(2024, 3, 5, 12, 30), now, "12:30 PM"},
      {At(2024, 3, 5, 13, 5), now, "01:05 PM"},
      {At(2024, 3, 5, 23, 30), now, "11:30 PM"},
      {At(2024, 3, 4, 23, 0), now, "Mar 4"},
      {At(2024, 1, 5, 23, 31), now, "Jan 5"},   // 59 days, 23 hours and 59 minutes
      {At(2024, 1, 5, 23, 30), now, "1/5/24"},  // 60 days
      {At(2023, 12, 31, 0, 0), At(2024, 1, 2, 0, 0), "12/31/23"},
      {At(2005, 3, 5, 9, 7), now, "3/5/05"},
      {DateTime::MinValue(), now, "1/1/01"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateTimeExtensions::ReadableTimeEx(c.d, c.now), c.text) << Show(c.d);
}

}  // namespace
}  // namespace host
