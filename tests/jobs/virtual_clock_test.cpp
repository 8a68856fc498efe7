// The test clock's stepping to a wake: a worker wakes at the end of each of its waits, and the
// clock stops short of the wake it was asked for, whatever order the threads run in.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/jobs/virtual_clock.h"

namespace virtual_clock_test {

using namespace std::chrono_literals;
using TimePoint = jobs_test::VirtualClock::TimePoint;

const TimePoint kStart = TimePoint{} + 1000h;

// The times a sleeper saw on waking, in order.
class WakeLog {
 public:
  void Add(TimePoint at) {
    std::lock_guard lock(mutex_);
    seen_.push_back(at);
  }
  std::vector<TimePoint> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<TimePoint> seen_;
};

// A worker retrying every 10 minutes and then waiting for the target, as a scheduler does.
TEST(VirtualClockTest, AdvanceUntilWakeAtWakesEachRetryAtItsEndAndStopsShortOfTheTarget) {
  jobs_test::VirtualClock clock(kStart);
  const TimePoint target = kStart + 1h;
  WakeLog retries;
  std::jthread retrying([&](std::stop_token stop) {
    for (int i = 0; i < 3; ++i) {
      clock.SleepFor(10min, stop);
      retries.Add(clock.Now());
    }
    clock.SleepFor(30min, stop);  // until the target
  });

  ASSERT_TRUE(clock.AdvanceUntilWakeAt(target));
  EXPECT_EQ(clock.Now(), kStart + 30min);
  EXPECT_TRUE(clock.AwaitWakeAt(target, 0ms));
  EXPECT_EQ(retries.Seen(),
            (std::vector<TimePoint>{kStart + 10min, kStart + 20min, kStart + 30min}));
}

TEST(VirtualClockTest, AdvanceUntilWakeAtNeverMovesPastTheTarget) {
  jobs_test::VirtualClock clock(kStart);
  std::jthread sleeping([&](std::stop_token stop) { clock.SleepFor(1h, stop); });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_FALSE(clock.AdvanceUntilWakeAt(kStart + 30min));
  EXPECT_EQ(clock.Now(), kStart);
}

}  // namespace virtual_clock_test
