// The token bucket on a clock of the test's own: grant sizes, waits, refunds, the switch from
// unlimited to limited, and cancellation.
#include "host/bandwidth_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "host/operation_canceled_exception.h"

namespace host {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A monotonic clock that moves only when the limiter sleeps, and a rate the test sets.
struct FakeTime {
  int64_t now = 1'000'000'000;
  int64_t rate = 0;
  std::vector<nanoseconds> waits;

  BandwidthLimiter::Hooks Hooks() {
    return {[this] { return rate; }, [this] { return now; },
            [this](nanoseconds wait) {
              waits.push_back(wait);
              now += wait.count();
            }};
  }
  nanoseconds Waited() const { return std::accumulate(waits.begin(), waits.end(), nanoseconds{}); }
};

TEST(BandwidthLimiterTest, UnlimitedGrantsAtOnceUpTo64KiB) {
  FakeTime time;
  BandwidthLimiter limiter(time.Hooks());
  EXPECT_EQ(limiter.AcquireAsync(10), 10);
  EXPECT_EQ(limiter.AcquireAsync(65536), 65536);
  EXPECT_EQ(limiter.AcquireAsync(1'000'000), 65536);
  EXPECT_EQ(limiter.AcquireAsync(0), 0);
  EXPECT_TRUE(time.waits.empty());
}

struct GrantCase {
  int64_t rate;
  int64_t requested;
  int64_t grant;           // every grant of a long run
  nanoseconds first_wait;  // what the first acquirer of a fresh bucket waits in all
};

class BandwidthLimiterGrantTest : public ::testing::TestWithParam<GrantCase> {};

TEST_P(BandwidthLimiterGrantTest, GrantsHalfTheBucketAtTheRate) {
  const GrantCase& c = GetParam();
  FakeTime time;
  time.rate = c.rate;
  BandwidthLimiter limiter(time.Hooks());
  EXPECT_EQ(limiter.AcquireAsync(c.requested), c.grant);
  EXPECT_NEAR(time.Waited().count(), c.first_wait.count(), 1000);
  for (nanoseconds wait : time.waits)
    EXPECT_LE(wait, BandwidthLimiter::kMaxWait);
  // In a long run the bytes granted follow the clock at the rate.
  int64_t granted = 0;
  const int64_t start = time.now;
  for (int i = 0; i < 200; ++i) {
    int64_t g = limiter.AcquireAsync(c.requested);
    EXPECT_EQ(g, c.grant);
    granted += g;
  }
  double seconds = static_cast<double>(time.now - start) / 1e9;
  EXPECT_NEAR(static_cast<double>(granted) / seconds, static_cast<double>(c.rate),
              static_cast<double>(c.rate) * 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, BandwidthLimiterGrantTest,
    ::testing::Values(
        // 50 Mbps: a full 64 KiB bucket, grants of 32 KiB; a fresh bucket starts empty.
        GrantCase{6'250'000, 40000, 32768, nanoseconds(5'242'880)},
        GrantCase{6'250'000, 1000, 1000, nanoseconds(160'000)},
        GrantCase{5000, 100000, 250, milliseconds(50)},
        GrantCase{1250, 100000, 62, nanoseconds(49'600'000)},
        GrantCase{1, 100, 1, milliseconds(1000)},
        // 1000 Mbps, well above what millisecond sleeps could reach.
        GrantCase{125'000'000, 65536, 32768, nanoseconds(262'144)}));

TEST(BandwidthLimiterTest, SlowRatesStillWakeTenTimesASecond) {
  FakeTime time;
  time.rate = 1;
  BandwidthLimiter limiter(time.Hooks());
  EXPECT_EQ(limiter.AcquireAsync(5), 1);
  ASSERT_GE(time.waits.size(), 10u);
  for (nanoseconds wait : time.waits)
    EXPECT_LE(wait, BandwidthLimiter::kMaxWait);
}

TEST(BandwidthLimiterTest, BucketHoldsATenthOfASecond) {
  FakeTime time;
  time.rate = 5000;
  BandwidthLimiter limiter(time.Hooks());
  limiter.AcquireAsync(250);
  time.now += 10'000'000'000;  // ten idle seconds fill only 500 bytes
  time.waits.clear();
  EXPECT_EQ(limiter.AcquireAsync(250), 250);
  EXPECT_EQ(limiter.AcquireAsync(250), 250);
  EXPECT_TRUE(time.waits.empty());
  EXPECT_EQ(limiter.AcquireAsync(250), 250);
  EXPECT_EQ(time.Waited(), milliseconds(50));
}

TEST(BandwidthLimiterTest, SwitchToLimitedStartsEmptyAndRateChangesApplyAtOnce) {
  FakeTime time;
  BandwidthLimiter limiter(time.Hooks());
  limiter.AcquireAsync(1000);
  time.now += 60'000'000'000;  // a minute unlimited earns nothing
  time.rate = 5000;
  EXPECT_EQ(limiter.AcquireAsync(1000), 250);
  EXPECT_EQ(time.Waited(), milliseconds(50));
  time.rate = 50000;  // the next acquisition reads the new rate
  time.waits.clear();
  EXPECT_EQ(limiter.AcquireAsync(100000), 2500);
  time.rate = 0;
  EXPECT_EQ(limiter.AcquireAsync(100000), 65536);
}

TEST(BandwidthLimiterTest, RefundFillsTheBucketAndEndsAWait) {
  FakeTime time;
  time.rate = 5000;
  BandwidthLimiter limiter(time.Hooks());
  limiter.AcquireAsync(250);
  time.waits.clear();
  limiter.Refund(200);  // 200 of 250 left over: the next grant waits for only 50 bytes
  EXPECT_EQ(limiter.AcquireAsync(250), 250);
  EXPECT_EQ(time.Waited(), milliseconds(10));

  time.waits.clear();
  limiter.Refund(10'000);  // never beyond the bucket
  EXPECT_EQ(limiter.AcquireAsync(250), 250);
  EXPECT_EQ(limiter.AcquireAsync(250), 250);
  EXPECT_TRUE(time.waits.empty());
}

TEST(BandwidthLimiterTest, LateWakeUpsDoNotLowerTheRate) {
  // Every sleep ends 5 ms late, ten times what a 64 KiB bucket lasts at 1000 Mbps.
  FakeTime time;
  time.rate = 125'000'000;
  auto hooks = time.Hooks();
  hooks.sleep = [&](nanoseconds wait) {
    time.waits.push_back(wait);
    time.now += wait.count() + 5'000'000;
  };
  BandwidthLimiter limiter(hooks);
  limiter.AcquireAsync(65536);
  const int64_t start = time.now;
  int64_t granted = 0;
  while (time.now - start < 1'000'000'000) {
    int64_t g = limiter.AcquireAsync(65536);
    EXPECT_LE(g, 32768);
    granted += g;
  }
  double seconds = static_cast<double>(time.now - start) / 1e9;
  EXPECT_NEAR(static_cast<double>(granted) / seconds, 125e6, 125e6 * 0.01);

  // What a late wake-up left over is the bucket's again once the rate changes.
  time.rate = 5000;
  time.waits.clear();
  EXPECT_EQ(limiter.AcquireAsync(250), 250);
  EXPECT_EQ(limiter.AcquireAsync(250), 250);
  EXPECT_TRUE(time.waits.empty());
  EXPECT_EQ(limiter.AcquireAsync(250), 250);
  EXPECT_EQ(time.waits.size(), 1u);
}

TEST(BandwidthLimiterTest, ConcurrentAcquirersShareOneRate) {
  // The clock moves only in the sleeps of whoever holds the gate.
  std::atomic<int64_t> now{0};
  BandwidthLimiter limiter({[] { return int64_t{6'250'000}; }, [&] { return now.load(); },
                            [&](nanoseconds wait) { now += wait.count(); }});
  std::atomic<int64_t> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i)
        granted += limiter.AcquireAsync(20000);
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(granted.load(), 4 * 300 * 20000);
  double seconds = static_cast<double>(now.load()) / 1e9;
  EXPECT_NEAR(static_cast<double>(granted.load()) / seconds, 6.25e6, 6.25e6 * 0.001);
}

TEST(BandwidthLimiterTest, StopTokenCancelsTheWaitAndFreesTheGate) {
  // The real clock at 1 byte per second: the acquirer waits until it is cancelled.
  std::atomic<int64_t> rate{1};
  BandwidthLimiter limiter({[&] { return rate.load(); }, {}, {}});
  std::stop_source stop;
  std::thread waiter(
      [&] { EXPECT_THROW(limiter.AcquireAsync(1, stop.get_token()), OperationCanceledException); });
  stop.request_stop();
  waiter.join();
  std::stop_source already;
  already.request_stop();
  EXPECT_THROW(limiter.AcquireAsync(1, already.get_token()), OperationCanceledException);
  // Nothing holds the gate any more.
  rate = 0;
  EXPECT_EQ(limiter.AcquireAsync(7), 7);
}

}  // namespace
}  // namespace host
