// The throttling settings and the policy made of them: validation, the rates, the work-hour
// window (also across midnight) on a local clock of the test's own, and the limiters
// following the policy as the clock passes in and out of the window.
#include "host/network_throttling.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using Moment = NetworkThrottling::LocalMoment;
constexpr int kSunday = 0, kMonday = 1, kTuesday = 2, kSaturday = 6;

ExactDecimal Mbps(const char* text) {
  return *ExactDecimal::Parse(text);
}

class NetworkThrottlingTest : public ::testing::Test {
 protected:
  static inline Moment now_{};
  static Moment TestClock() { return now_; }
  void SetUp() override { NetworkThrottling::SetLocalClock(&TestClock); }
  void TearDown() override {
    NetworkThrottling::SetLocalClock(nullptr);
    NetworkThrottling::Apply(ThrottlingSettings{}, 120);
  }
};

struct ValidationCase {
  const char* name;
  std::function<void(ThrottlingSettings&)> change;
  const char* error;  // nullptr: accepted
};

class ThrottlingSettingsTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ThrottlingSettingsTest, Validate) {
  ThrottlingSettings settings;
  GetParam().change(settings);
  if (GetParam().error == nullptr) {
    EXPECT_NO_THROW(settings.Validate());
    return;
  }
  try {
    settings.Validate();
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), GetParam().error);
  }
}

constexpr const char* kRange = "Bandwidth must be between 0.01 and 1,000,000 Mbps.";
constexpr const char* kDecimals = "Bandwidth supports up to two decimal places.";
constexpr const char* kDays =
    "Work days must contain distinct values from Sunday (0) to Saturday (6).";
constexpr const char* kTimes = "Select different start and end times between 00:00 and 23:59.";

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottlingSettingsTest,
    ::testing::Values(
        ValidationCase{"defaults", [](ThrottlingSettings&) {}, nullptr},
        ValidationCase{"below_range", [](auto& s) { s.WorkHoursMbps = Mbps("0.009"); }, kRange},
        ValidationCase{"lowest", [](auto& s) { s.WorkHoursMbps = Mbps("0.01"); }, nullptr},
        ValidationCase{"highest", [](auto& s) { s.WorkHoursMbps = Mbps("1000000"); }, nullptr},
        ValidationCase{"above_range", [](auto& s) { s.NonWorkHoursMbps = Mbps("1000000.01"); },
                       kRange},
        ValidationCase{"zero_disabled", [](auto& s) { s.NonWorkHoursMbps = 0; }, kRange},
        ValidationCase{"three_decimals", [](auto& s) { s.NonWorkHoursMbps = Mbps("12.345"); },
                       kDecimals},
        ValidationCase{"trailing_zero", [](auto& s) { s.NonWorkHoursMbps = Mbps("12.340"); },
                       nullptr},
        ValidationCase{"range_before_decimals",
                       [](auto& s) {
                         s.WorkHoursMbps = Mbps("0.001");
                         s.NonWorkHoursMbps = Mbps("1.234");
                       },
                       kRange},
        ValidationCase{"no_days", [](auto& s) { s.WorkDays = std::vector<int32_t>{}; }, nullptr},
        ValidationCase{"weekend",
                       [](auto& s) {
                         s.WorkDays = std::vector<int32_t>{0, 6};
                       },
                       nullptr},
        ValidationCase{"repeated_day",
                       [](auto& s) {
                         s.WorkDays = std::vector<int32_t>{1, 1};
                       },
                       kDays},
        ValidationCase{"day_seven", [](auto& s) { s.WorkDays = std::vector<int32_t>{7}; }, kDays},
        ValidationCase{"negative_day", [](auto& s) { s.WorkDays = std::vector<int32_t>{-1}; },
                       kDays},
        ValidationCase{"eight_days",
                       [](auto& s) { s.WorkDays = std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 0}; },
                       kDays},
        ValidationCase{"absent_days", [](auto& s) { s.WorkDays.reset(); }, kDays},
        ValidationCase{"same_times", [](auto& s) { s.WorkEndMinutes = s.WorkStartMinutes; },
                       kTimes},
        ValidationCase{"end_1440", [](auto& s) { s.WorkEndMinutes = 1440; }, kTimes},
        ValidationCase{"start_negative", [](auto& s) { s.WorkStartMinutes = -1; }, kTimes},
        ValidationCase{"overnight",
                       [](auto& s) {
                         s.WorkStartMinutes = 1320;
                         s.WorkEndMinutes = 360;
                       },
                       nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThrottlingSettingsTest, DefaultsAndOwnWorkDays) {
  ThrottlingSettings a, b;
  EXPECT_FALSE(a.WorkHoursEnabled);
  EXPECT_EQ(a.WorkHoursMbps, 50);
  EXPECT_FALSE(a.NonWorkHoursEnabled);
  EXPECT_EQ(a.NonWorkHoursMbps, 300);
  EXPECT_EQ(a.WorkDays, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(a.WorkStartMinutes, 540);
  EXPECT_EQ(a.WorkEndMinutes, 1020);
  a.WorkDays->push_back(6);
  EXPECT_EQ(b.WorkDays->size(), 5u);
}

TEST_F(NetworkThrottlingTest, ApplyInstallsTheRatesDaysWindowAndTimeout) {
  auto initial = NetworkThrottling::CurrentPolicy();
  EXPECT_EQ(initial->WorkBytesPerSecond, 0);
  EXPECT_EQ(initial->NonWorkBytesPerSecond, 0);
  EXPECT_EQ(initial->Days, 62);

  ThrottlingSettings settings;
  settings.WorkHoursEnabled = true;
  settings.WorkHoursMbps = Mbps("0.01");
  settings.NonWorkHoursEnabled = true;
  settings.NonWorkHoursMbps = Mbps("12.34");
  settings.WorkDays = std::vector<int32_t>{0, 3, 6};
  settings.WorkStartMinutes = 1320;
  settings.WorkEndMinutes = 360;
  NetworkThrottling::Apply(settings, 45);
  auto policy = NetworkThrottling::CurrentPolicy();
  EXPECT_EQ(policy->WorkBytesPerSecond, 1250);
  EXPECT_EQ(policy->NonWorkBytesPerSecond, 1'542'500);
  EXPECT_EQ(policy->Days, 1 | 8 | 64);
  EXPECT_EQ(policy->StartMinutes, 1320);
  EXPECT_EQ(policy->EndMinutes, 360);
  EXPECT_EQ(NetworkThrottling::NetworkTimeout(), std::chrono::seconds(45));

  // A disabled limit is unlimited, but its rate must still be valid.
  settings.WorkHoursEnabled = false;
  settings.NonWorkHoursMbps = Mbps("1000000");
  NetworkThrottling::Apply(settings, 60);
  EXPECT_EQ(NetworkThrottling::CurrentPolicy()->WorkBytesPerSecond, 0);
  EXPECT_EQ(NetworkThrottling::CurrentPolicy()->NonWorkBytesPerSecond, 125'000'000'000);

  // A rejected record changes nothing.
  auto before = NetworkThrottling::CurrentPolicy();
  settings.WorkHoursMbps = Mbps("0.001");
  EXPECT_THROW(NetworkThrottling::Apply(settings, 999), std::invalid_argument);
  EXPECT_EQ(NetworkThrottling::CurrentPolicy(), before);
  EXPECT_EQ(NetworkThrottling::NetworkTimeout(), std::chrono::seconds(60));
}

struct WindowCase {
  int start, end;
  int32_t days;
  Moment at;
  bool inside;
};

TEST(NetworkThrottlingWindowTest, InsideAndOutsideIncludingAcrossMidnight) {
  const int32_t monday_only = 1 << kMonday;
  const int32_t weekdays = 62;
  const WindowCase cases[] = {
      {1320, 360, monday_only, {kMonday, 23 * 60}, true},
      {1320, 360, monday_only, {kTuesday, 5 * 60 + 59}, true},
      {1320, 360, monday_only, {kTuesday, 6 * 60}, false},
      {1320, 360, monday_only, {kMonday, 5 * 60}, false},
      {1320, 360, monday_only, {kMonday, 22 * 60}, true},
      {1320, 360, monday_only, {kMonday, 22 * 60 - 1}, false},
      {1320, 360, 1 << kSaturday, {kSunday, 0}, true},  // the week wraps too
      {540, 1020, weekdays, {kMonday, 17 * 60}, false},
      {540, 1020, weekdays, {kMonday, 9 * 60}, true},
      {540, 1020, weekdays, {kMonday, 9 * 60 - 1}, false},
      {540, 1020, weekdays, {kSaturday, 10 * 60}, false},
      {540, 1020, 0, {kMonday, 10 * 60}, false},
  };
  for (const WindowCase& c : cases) {
    NetworkThrottling::Policy policy;
    policy.Days = c.days;
    policy.StartMinutes = c.start;
    policy.EndMinutes = c.end;
    EXPECT_EQ(NetworkThrottling::IsWorkTime(policy, c.at), c.inside)
        << c.start << "-" << c.end << " days " << c.days << " at day " << c.at.DayOfWeek
        << " minute " << c.at.MinuteOfDay;
  }
}

TEST_F(NetworkThrottlingTest, LimiterFollowsThePolicyInAndOutOfWorkHours) {
  ThrottlingSettings settings;
  settings.WorkHoursEnabled = true;
  settings.WorkHoursMbps = Mbps("0.04");  // 5000 bytes per second: grants of 250
  settings.NonWorkHoursEnabled = true;
  settings.NonWorkHoursMbps = Mbps("0.4");  // 50000 bytes per second: grants of 2500
  NetworkThrottling::Apply(settings, 120);

  int64_t now = 0;
  std::chrono::nanoseconds waited{};
  BandwidthLimiter limiter({{},
                            [&] { return now; },
                            [&](std::chrono::nanoseconds wait) {
                              waited += wait;
                              now += wait.count();
                            }});
  now_ = {kMonday, 10 * 60};
  EXPECT_EQ(NetworkThrottling::BytesPerSecond(), 5000);
  EXPECT_EQ(limiter.AcquireAsync(100000), 250);
  EXPECT_EQ(waited, std::chrono::milliseconds(50));
  now_ = {kMonday, 18 * 60};
  EXPECT_EQ(NetworkThrottling::BytesPerSecond(), 50000);
  EXPECT_EQ(limiter.AcquireAsync(100000), 2500);
  now_ = {kSaturday, 10 * 60};
  EXPECT_EQ(NetworkThrottling::BytesPerSecond(), 50000);

  // Outside the window unlimited: the same limiter stops waiting there.
  settings.NonWorkHoursEnabled = false;
  NetworkThrottling::Apply(settings, 120);
  waited = {};
  EXPECT_EQ(limiter.AcquireAsync(100000), 65536);
  EXPECT_EQ(waited.count(), 0);
  now_ = {kMonday, 12 * 60};
  EXPECT_EQ(limiter.AcquireAsync(100000), 250);
  EXPECT_EQ(waited, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace host
