// The retention rules: fixed periods, the tiered buckets by age (day, week, month, year), week
// buckets around New Year, records in the future, and the safety check of deletion plans.
#include "catalogue/retention_policy.h"

#include <gtest/gtest.h>

#include <climits>

namespace catalogue {
namespace {

using docdb::DateTime;

// A late hour, so that records a fraction of a day apart can share a calendar date.
const DateTime kNow(2024, 6, 15, 23, 0, 0, 0, docdb::DateTimeKind::Local);

// Fractions move the time of day too: 8.5 days back is 7 June 11:00. A negative count lies in the
// future.
DateTime DaysAgo(double days) {
  return kNow.AddDays(-days);
}

// The result holds positions in `times`, not dates, so reordering a test's list changes the
// expected set.
std::set<int> Keep(const std::vector<DateTime>& times, int32_t setting,
                   const DateTime& now = kNow) {
  return RetentionPolicy::SelectIndexesToKeep(times, setting, now);
}

TEST(RetentionPolicyTest, SettingsAndTheirDescriptions) {
  struct Case {
    int32_t setting;
    bool valid;
    std::string description;
  };
  // Describe gives this text for refused settings too: 3 is invalid, yet it reads the same as 0.
  const std::string tiered = "Smart tiered retention (7d -> 30d -> 1y -> 2y -> yearly)";
  const std::vector<Case> cases = {
      {INT_MIN, false, tiered},
      {-7, false, tiered},
      {-2, false, tiered},
      {-1, true, "Keep all records (no cleanup)"},
      {0, true, tiered},
      {3, false, tiered},
      {6, false, tiered},
      {7, true, "Fixed retention (7 days)"},
      {30, true, "Fixed retention (30 days)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetentionPolicy::IsValidSetting(c.setting), c.valid) << c.setting;
    EXPECT_EQ(RetentionPolicy::Describe(c.setting), c.description) << c.setting;
  }
}

TEST(RetentionPolicyTest, AnEmptyListKeepsNothingAndMinusOneKeepsEverything) {
  for (int32_t setting : {-1, 0, 30})
    EXPECT_TRUE(Keep({}, setting).empty()) << setting;
  // Unsorted and reaching 900 days back, so that neither order nor age may drop a record under -1.
  std::vector<DateTime> five = {DaysAgo(1), DaysAgo(400), DaysAgo(40), DaysAgo(900), DaysAgo(2)};
  EXPECT_EQ(Keep(five, -1), (std::set<int>{0, 1, 2, 3, 4}));
}

TEST(RetentionPolicyTest, AFixedPeriodKeepsItsDaysAndAlwaysTheNewest) {
  // The edge is inclusive: the record exactly 30 days old (index 2) stays, the one 31 days old
  // (index 0) goes.
  EXPECT_EQ(Keep({DaysAgo(31), DaysAgo(10), DaysAgo(30.0), DaysAgo(29.9)}, 30),
            (std::set<int>{1, 2, 3}));
  // All three are past the period, so only the newest stays: 31 days old, at index 1. Without that
  // rule the cleanup would leave nothing.
  EXPECT_EQ(Keep({DaysAgo(40), DaysAgo(31), DaysAgo(35)}, 30), (std::set<int>{1}));
  // The record three days ahead also counts as the newest, so the old one is not kept in its
  // place.
  EXPECT_EQ(Keep({DaysAgo(-3), DaysAgo(100)}, 30), (std::set<int>{0})) << "the future is kept";
  // A period reaching before the first representable day keeps everything, without overflow.
  EXPECT_EQ(Keep({DaysAgo(5000), DaysAgo(1)}, INT_MAX), (std::set<int>{0, 1}));
  // Only 19 days into year 1, a 30-day period already starts before the calendar does, the same
  // edge that INT_MAX days reach from 2024.
  DateTime early(1, 1, 20);
  EXPECT_EQ(Keep({DateTime(1, 1, 1), DateTime(1, 1, 2)}, 30, early), (std::set<int>{0, 1}));
}

// Each tier includes its older edge, and a sliver more moves the record on. At 30.0 days the key
// is the day, D20240516; at 30.001 days, some 86 seconds earlier on that same date, it is the
// week, W2024-20.
TEST(RetentionPolicyTest, TierBucketKeysByAge) {
  struct Case {
    double age;
    // No key means that the record competes with no other and is kept for itself.
    std::optional<std::string> key;
  };
  // kNow.AddDays(-30) is 2024-05-16 23:00 (2024 began on a Monday), 365 days back is 2023-06-16
  // (2023 began on a Sunday).
  const std::vector<Case> cases = {
      {-2, std::nullopt},  {1, std::nullopt},    {7.0, std::nullopt}, {7.001, "D20240608"},
      {30.0, "D20240516"}, {30.001, "W2024-20"}, {365.0, "W2023-24"}, {365.001, "M202306"},
      {730.0, "M202206"},  {730.001, "Y2022"},   {3000, "Y2016"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RetentionPolicy::GetTierBucketKey(DaysAgo(c.age), kNow), c.key) << c.age;
}

// The expected numbers follow from (days since 1 January + weekday of 1 January, Sunday being 0) /
// 7 + 1, rounded down before the 1 is added. For 31 December 2023 that is (364 + 0) / 7 + 1 = 53;
// for 31 December 2028 it is (365 + 6) / 7 + 1 = 54.
TEST(RetentionPolicyTest, WeekBucketsFollowTheCalendarYearAndSundayWeeks) {
  struct Case {
    DateTime date;
    std::string bucket;
  };
  // The last rows guard the arithmetic at its edges: a UTC date is not shifted, 1969 lies before
  // the Unix epoch, and a default DateTime is the first day of year 1.
  const std::vector<Case> cases = {
      {DateTime(2023, 12, 30, 23, 59, 59), "2023-52"},  // Saturday
      {DateTime(2023, 12, 31), "2023-53"},              // Sunday: the week spans New Year
      {DateTime(2024, 1, 1), "2024-01"},                // Monday of that same week
      {DateTime(2024, 1, 6, 23, 59, 59), "2024-01"},    // Saturday
      {DateTime(2024, 1, 7), "2024-02"},                // Sunday
      {DateTime(2023, 1, 1), "2023-01"},                // a year that begins on a Sunday
      {DateTime(2023, 1, 8), "2023-02"},
      {DateTime(2028, 12, 31), "2028-54"},  // a leap year that begins on a Saturday
      {DateTime(2028, 1, 1, 12, 0, 0, 0, docdb::DateTimeKind::Utc), "2028-01"},
      {DateTime(1969, 12, 31, 23, 59, 59, 999), "1969-53"},
      {DateTime(), "0001-01"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RetentionPolicy::GetWeekBucket(c.date), c.bucket) << c.date.ToRoundTripString();
}

TEST(RetentionPolicyTest, TieredKeepsTheNewestOfEachBucket) {
  struct Case {
    const char* what;
    std::vector<DateTime> times;
    std::set<int> kept;
  };
  // In the last case, 100 and 100.2 days ago both fall on 7 March 2024 and share a week bucket, so
  // only the newer, index 1, stays. The ages 20, 500 and 1000 sit alone in a day, a month and a
  // year bucket.
  const std::vector<Case> cases = {
      {"the last 7 days are all kept", {DaysAgo(3), DaysAgo(7.0), DaysAgo(1)}, {0, 1, 2}},
      // 8.2 and 8.6 days before 23:00 are both on 7 June; 9.1 days is on 6 June.
      {"one day bucket", {DaysAgo(8.6), DaysAgo(8.2)}, {1}},
      {"two day buckets", {DaysAgo(9.1), DaysAgo(8.2)}, {0, 1}},
      {"a week across New Year is two buckets",
       {DateTime(2023, 12, 30, 9, 0, 0), DateTime(2023, 12, 31, 9, 0, 0),
        DateTime(2024, 1, 1, 9, 0, 0), DateTime(2024, 1, 3, 9, 0, 0)},
       {0, 1, 3}},
      {"month buckets",
       {DateTime(2023, 1, 5), DateTime(2023, 1, 25), DateTime(2023, 2, 1)},
       {1, 2}},
      {"year buckets", {DateTime(2019, 3, 1), DateTime(2019, 11, 1), DateTime(2020, 1, 1)}, {1, 2}},
      {"the future is kept", {DaysAgo(-2), DaysAgo(8.6), DaysAgo(8.2)}, {0, 2}},
      {"a record moves to its tier as it ages",
       {DaysAgo(20), DaysAgo(100), DaysAgo(100.2), DaysAgo(500), DaysAgo(1000)},
       {0, 1, 3, 4}},
  };
  for (const Case& c : cases) {
    // 3 and -7 are not valid settings but select just as 0 does, so 3 never acts as a three-day
    // period.
    for (int32_t setting : {0, 3, -7})
      EXPECT_EQ(Keep(c.times, setting), c.kept) << c.what << ", setting " << setting;
  }
}

TEST(RetentionPolicyTest, ADeletePlanMustNotTouchReservedKeys) {
  const std::set<std::string> none;
  const std::set<std::string> seven = {"k1", "k2", "k3", "k4", "k5", "k6", "k7"};
  std::set<std::string> plan = seven;
  plan.insert("x");
  // Takes pointers so that a null set can be passed, and turns the outcome into text so that one
  // comparison covers both throwing and not throwing.
  auto message = [](const std::set<std::string>* keys, const std::set<std::string>* reserved) {
    try {
      RetentionPolicy::AssertDeletePlanDisjoint(keys, reserved, "GMAIL/1001");
    } catch (const RetentionSafetyException& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Seven keys overlap, but the message names the first five in set order; "5+" therefore reads as
  // at least five. "x" is in the plan only and is not named.
  EXPECT_EQ(message(&plan, &seven),
            "Delete plan overlaps reserved data in GMAIL/1001: 5+ overlapping key(s), e.g. k1, "
            "k2, k3, k4, k5");
  const std::set<std::string> one = {"k3", "y"};
  EXPECT_EQ(message(&plan, &one),
            "Delete plan overlaps reserved data in GMAIL/1001: 1+ overlapping key(s), e.g. k3");
  const std::string unverifiable = "Delete plan is not verifiable in GMAIL/1001: null key set";
  // Refused although the plan is empty: a null set means that the reserved keys are unknown,
  // whereas an empty set, below, is a real answer.
  EXPECT_EQ(message(&none, nullptr), unverifiable);
  EXPECT_EQ(message(nullptr, &seven), unverifiable);
  EXPECT_EQ(message(&none, &seven), "no error");
  EXPECT_EQ(message(&plan, &none), "no error");
  const std::set<std::string> other = {"a", "b"};
  EXPECT_EQ(message(&plan, &other), "no error");
}

}  // namespace
}  // namespace catalogue
