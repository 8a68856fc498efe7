// Date-times: calendar fields, the round-trip text, ISO parsing, kinds and the range sentinels.
#include <gtest/gtest.h>

#include "docdb/document/date_time.h"
#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

// Exercises a date-time held as a count of 100 ns ticks from the start of year 1, together with a
// kind. Fields are turned into ticks and read back, month arithmetic clamps the day, ISO text
// gives ticks and a kind, and a trip to local time and back keeps the instant. Ticks and kind are
// checked separately, because the same ticks can stand under different kinds.
TEST(DateTimeTest, CalendarFieldsAcrossTheRange) {
  struct Case {
    int y, m, d;
  };
  // The cases hold both ends of the range and the leap days of 1600 and 2000, century years that
  // have one because they divide by 400.
  const Case cases[] = {{1, 1, 1},     {1600, 2, 29},  {1970, 1, 1},
                        {2000, 2, 29}, {2024, 12, 31}, {9999, 12, 31}};
  for (const auto& c : cases) {
    DateTime value(c.y, c.m, c.d, 13, 14, 15, 16);
    EXPECT_EQ(value.Year(), c.y);
    EXPECT_EQ(value.Month(), c.m);
    EXPECT_EQ(value.Day(), c.d);
    EXPECT_EQ(value.Hour(), 13);
    EXPECT_EQ(value.Millisecond(), 16);
  }
  EXPECT_EQ(DateTime(1970, 1, 1).Ticks(), DateTime::kUnixEpochTicks);
  EXPECT_EQ(DateTime(2024, 1, 7).DayOfWeek(), 0);  // a Sunday
  EXPECT_EQ(DateTime(2024, 12, 31).DayOfYear(), 366);
  EXPECT_THROW(DateTime(2023, 2, 29), ArgumentOutOfRangeException);
  // Ticks run from 0 to kMaxTicks, both included; one step beyond either end throws.
  EXPECT_THROW(DateTime(-1), ArgumentOutOfRangeException);
  EXPECT_THROW(DateTime(DateTime::kMaxTicks + 1), ArgumentOutOfRangeException);
}

TEST(DateTimeTest, MonthsAndYearsClampTheDay) {
  EXPECT_EQ(DateTime(2024, 1, 31).AddMonths(1), DateTime(2024, 2, 29));
  // Thirteen months before March 2024 is February 2023, which has 28 days, so the 31st is cut to
  // the 28th.
  EXPECT_EQ(DateTime(2024, 3, 31).AddMonths(-13), DateTime(2023, 2, 28));
  EXPECT_EQ(DateTime(2020, 2, 29).AddYears(1), DateTime(2021, 2, 28));
  EXPECT_THROW(DateTime(9999, 12, 1).AddMonths(1), ArgumentOutOfRangeException);
  EXPECT_THROW(DateTime::MaxValue().AddTicks(1), ArgumentOutOfRangeException);
  // The fraction of a day counts: 1.5 days after midnight on 1 January is noon on 2 January.
  EXPECT_EQ(DateTime(2024, 1, 1).AddDays(1.5).Hour(), 12);
}

TEST(DateTimeTest, RoundTripTextAndIsoParsing) {
  // 6 ms are 60,000 ticks, and 7 more make the fraction .0060007.
  DateTime utc = DateTime(2024, 1, 2, 3, 4, 5, 6, DateTimeKind::Utc).AddTicks(7);
  EXPECT_EQ(utc.ToRoundTripString(), "2024-01-02T03:04:05.0060007Z");
  EXPECT_EQ(DateTime(2024, 1, 2).ToRoundTripString(), "2024-01-02T00:00:00.0000000");
  struct Case {
    const char* text;
    int64_t ticks;
    DateTimeKind kind;
  };
  const int64_t base = DateTime(2024, 1, 2, 3, 4, 5, 0).Ticks();
  // An offset is taken off to reach UTC: 22:04:05-0500 on the 1st is 03:04:05 on the 2nd. Nine
  // fraction digits round to seven, so .123456789 gives 1234568 ticks. Without a zone the kind
  // stays Unspecified.
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", base, DateTimeKind::Utc},
      {"2024-01-02T03:04:05.0060007Z", base + 60007, DateTimeKind::Utc},
      {"2024-01-02T03:04:05.123456789Z", base + 1234568, DateTimeKind::Utc},
      {"2024-01-02T05:04:05+02:00", base, DateTimeKind::Utc},
      {"2024-01-01T22:04:05-0500", base, DateTimeKind::Utc},
      {"2024-01-02 03:04:05", base, DateTimeKind::Unspecified},
      {"2024-01-02T03:04", base - 5 * DateTime::kTicksPerSecond, DateTimeKind::Unspecified},
      {" 2024-01-02 ", DateTime(2024, 1, 2).Ticks(), DateTimeKind::Unspecified},
  };
  for (const auto& c : cases) {
    auto value = DateTime::TryParseIso(c.text);
    // ASSERT ends the test here, since the next lines dereference the optional.
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(value->Ticks(), c.ticks) << c.text;
    EXPECT_EQ(value->Kind(), c.kind) << c.text;
  }
  // An offset of +01:00 on the first instant of year 1 would land an hour before tick 0, so it
  // fails like malformed text.
  for (const char* bad :
       {"", "2024-13-01", "2024-02-30", "2024-01-02T25:00", "24-01-02", "2024-01-02Tx",
        "2024-01-02T03:04:05.Z", "0001-01-01T00:00:00+01:00", "2024-01-02T03:04:05Zjunk"}) {
    EXPECT_FALSE(DateTime::TryParseIso(bad).has_value()) << bad;
  }
  EXPECT_THROW(DateTime::ParseIso("nope"), FormatException);
}

TEST(DateTimeTest, KindsAndSentinels) {
  DateTime utc(2024, 6, 1, 12, 0, 0, 0, DateTimeKind::Utc);
  DateTime local = utc.ToLocalTime();
  EXPECT_EQ(local.Kind(), DateTimeKind::Local);
  // The local hour depends on the machine's zone, so the test checks the way back to UTC instead.
  EXPECT_EQ(local.ToUniversalTime().Ticks(), utc.Ticks());
  // ToUniversalTime treats an Unspecified value as local time.
  EXPECT_EQ(local.SpecifyKind(DateTimeKind::Unspecified).ToUniversalTime().Ticks(), utc.Ticks());
  // The range ends are sentinels and are not shifted by the zone, which could push them out of
  // range.
  EXPECT_EQ(DateTime::MinValue().ToUniversalTime().Ticks(), 0);
  EXPECT_EQ(DateTime::MaxValue().ToLocalTime().Ticks(), DateTime::kMaxTicks);
  // 1234 ticks are less than one millisecond (10,000 ticks), so truncation removes them entirely.
  DateTime precise(DateTime(2024, 1, 1).Ticks() + 1234);
  EXPECT_EQ(precise.TruncateToMilliseconds().Ticks(), DateTime(2024, 1, 1).Ticks());
  // MaxValue must come back whole, or it would no longer equal the sentinel.
  EXPECT_EQ(DateTime::MaxValue().TruncateToMilliseconds().Ticks(), DateTime::kMaxTicks);
  EXPECT_EQ(DateTime::UtcNow().Kind(), DateTimeKind::Utc);
}

}  // namespace
}  // namespace docdb
