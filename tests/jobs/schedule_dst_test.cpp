/*
 * Checks which instants a cron scheduler starts its runs at around daylight saving changes in
 * three time zones. Each case names a zone, a cron text, a start and the expected runs; one
 * parameterised test body puts that zone and a virtual clock in place, then steps the clock from
 * wake to wake. The scheduler's callback records the engine clock's time under a mutex, and the
 * test thread waits for that record before it moves the clock again. Expected instants are in UTC,
 * since a local time in an overlap would name two of them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <date/date.h>

#include "jobs/cron_scheduler.h"
#include "jobs/engine_clock.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/scoped_time_zone.h"

namespace schedule_dst_test {

using namespace std::chrono_literals;
using TimePoint = jobs::CronScheduler::TimePoint;

// Builds the instant from UTC fields, whatever zone the case has set: Utc(2024, 3, 31, 1, 30) is
// 03:30 on a Berlin clock, already in CEST.
TimePoint Utc(int year, int month, int day, int hour, int minute) {
  return date::sys_days{date::year{year} / month / day} + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

// The length of fires also sets how many wakes the test steps through, so a run after the last
// listed one goes unseen.
struct Case {
  const char* what;
  const char* zone;
  const char* cron;
  TimePoint start;
  std::vector<TimePoint> fires;  // the instants the scheduler starts its runs, in UTC
};

class ScheduleDstTest : public ::testing::TestWithParam<Case> {
 protected:
  // The engine clock is process-wide, so it is put back here, which also happens when a failed
  // ASSERT leaves the test body early.
  void TearDown() override { jobs::EngineClock::Set(nullptr); }
};

TEST_P(ScheduleDstTest, FiresAtTheInstantsTheCrontabRulesGive) {
  const Case& c = GetParam();
  test_support::ScopedTimeZone zone(c.zone);
  auto clock = std::make_shared<jobs_test::VirtualClock>(c.start);
  jobs::EngineClock::Set(clock);

  // Declared before the scheduler, and so destroyed after it, because its callback holds
  // references to all three.
  std::mutex mutex;
  std::condition_variable ran;
  std::vector<TimePoint> fires;
  jobs::CronScheduler scheduler(
      [&](std::stop_token) {
        std::lock_guard lock(mutex);
        fires.push_back(jobs::EngineClock::Now());
        ran.notify_all();
      },
      c.cron);
  scheduler.Start();
  for (size_t i = 0; i < c.fires.size(); ++i) {
    // The clock may move only once the scheduler is asleep on it; moved earlier, there would be no
    // wake to advance to.
    ASSERT_TRUE(clock->AwaitSleepers(1));
    clock->AdvanceToNextWake();
    std::unique_lock lock(mutex);
    // Round i needs i + 1 records, so a run that finished before this wait still counts. The 30
    // seconds are real time, not virtual.
    ASSERT_TRUE(ran.wait_for(lock, 30s, [&] { return fires.size() > i; }));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(fires, c.fires);
}

// Lord Howe's daily 02:15 is 15:45 UTC at +10:30; on the day of the gap it still runs then, when
// clocks show 02:45, and from the next day 02:15 at +11 is 15:15 UTC. The text in what becomes
// part of the test's name, so it must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Zones, ScheduleDstTest,
    ::testing::Values(
        // 31 March 2024 02:00 CET becomes 03:00 CEST: 02:30 runs 30 minutes past the change.
        Case{"BerlinDailyInTheSpringGap",
             "Europe/Berlin",
             "30 2 * * *",
             Utc(2024, 3, 29, 12, 0),
             {Utc(2024, 3, 30, 1, 30), Utc(2024, 3, 31, 1, 30), Utc(2024, 4, 1, 0, 30)}},
        // 27 October 2024 03:00 CEST becomes 02:00 CET: a daily 02:30 runs the first time only.
        Case{"BerlinDailyInTheAutumnOverlap",
             "Europe/Berlin",
             "30 2 * * *",
             Utc(2024, 10, 25, 12, 0),
             {Utc(2024, 10, 26, 0, 30), Utc(2024, 10, 27, 0, 30), Utc(2024, 10, 28, 1, 30)}},
        // The skipped 02:00 lands on 03:00 CEST, the same instant as 03:00 itself: one run.
        Case{"BerlinHourlyInTheSpringGap",
             "Europe/Berlin",
             "0 * * * *",
             Utc(2024, 3, 30, 22, 30),
             {Utc(2024, 3, 30, 23, 0), Utc(2024, 3, 31, 0, 0), Utc(2024, 3, 31, 1, 0),
              Utc(2024, 3, 31, 2, 0)}},
        // Hourly runs 02:00 both times it shows: the pace stays one hour in real time.
        Case{"BerlinHourlyInTheAutumnOverlap",
             "Europe/Berlin",
             "0 * * * *",
             Utc(2024, 10, 26, 22, 30),
             {Utc(2024, 10, 26, 23, 0), Utc(2024, 10, 27, 0, 0), Utc(2024, 10, 27, 1, 0),
              Utc(2024, 10, 27, 2, 0)}},
        // 8 September 2024 midnight (-04) becomes 01:00 (-03): midnight runs at 01:00.
        Case{"SantiagoMidnightInTheSpringGap",
             "America/Santiago",
             "0 0 * * *",
             Utc(2024, 9, 6, 12, 0),
             {Utc(2024, 9, 7, 4, 0), Utc(2024, 9, 8, 4, 0), Utc(2024, 9, 9, 3, 0)}},
        // 7 April 2024 midnight (-03) becomes 23:00 (-04) of 6 April: 23:30 runs once.
        Case{"SantiagoDailyInTheAutumnOverlap",
             "America/Santiago",
             "30 23 * * *",
             Utc(2024, 4, 5, 12, 0),
             {Utc(2024, 4, 6, 2, 30), Utc(2024, 4, 7, 2, 30), Utc(2024, 4, 8, 3, 30)}},
        // 6 October 2024 02:00 (+10:30) becomes 02:30 (+11): the gap is half an hour.
        Case{"LordHoweHourlyInTheSpringGap",
             "Australia/Lord_Howe",
             "0 * * * *",
             Utc(2024, 10, 5, 14, 0),
             {Utc(2024, 10, 5, 14, 30), Utc(2024, 10, 5, 15, 30), Utc(2024, 10, 5, 16, 0)}},
        Case{"LordHoweDailyInTheSpringGap",
             "Australia/Lord_Howe",
             "15 2 * * *",
             Utc(2024, 10, 4, 12, 0),
             {Utc(2024, 10, 4, 15, 45), Utc(2024, 10, 5, 15, 45), Utc(2024, 10, 6, 15, 15)}},
        // 7 April 2024 02:00 (+11) becomes 01:30 (+10:30): an hourly 01:45 runs both times.
        Case{"LordHoweHourlyInTheAutumnOverlap",
             "Australia/Lord_Howe",
             "45 * * * *",
             Utc(2024, 4, 6, 13, 30),
             {Utc(2024, 4, 6, 13, 45), Utc(2024, 4, 6, 14, 45), Utc(2024, 4, 6, 15, 15),
              Utc(2024, 4, 6, 16, 15)}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace schedule_dst_test
