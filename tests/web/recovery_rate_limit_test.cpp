// The per-address limit of password-recovery requests, on a clock the test moves.
#include "web/api/recovery_rate_limit.h"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(RecoveryRateLimitTest, FiveRequestsInAnyFifteenMinutesPerAddress) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
  // The lambda holds now by reference, so moving the variable moves the limiter's clock.
  RecoveryRateLimit limit([&] { return now; });
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(limit.TryAcquire("10.0.0.1"));
  now += std::chrono::minutes(10);
  EXPECT_TRUE(limit.TryAcquire("10.0.0.1"));
  EXPECT_TRUE(limit.TryAcquire("10.0.0.1"));
  EXPECT_FALSE(limit.TryAcquire("10.0.0.1"));
  EXPECT_TRUE(limit.TryAcquire("10.0.0.2")) << "another address";
  // The first three requests are now exactly 15 minutes old and no longer count. Two remain, so
  // three more fit; the refused sixth request was not counted, or the last of these would fail.
  now += std::chrono::minutes(5);
  EXPECT_TRUE(limit.TryAcquire("10.0.0.1")) << "the first three have aged out";
  EXPECT_TRUE(limit.TryAcquire("10.0.0.1"));
  EXPECT_TRUE(limit.TryAcquire("10.0.0.1"));
  EXPECT_FALSE(limit.TryAcquire("10.0.0.1"));
}

TEST(RecoveryRateLimitTest, ABoundedNumberOfAddressesIsKept) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(100)};
  RecoveryRateLimit limit([&] { return now; }, 2);
  for (int i = 0; i < 5; ++i) {
    limit.TryAcquire("a");
    limit.TryAcquire("b");
  }
  // A third address exceeds the limit of two. "a" was touched before "b" in the last round, so "a"
  // goes. "b" is checked first because asking for "a" adds it again and could push another out.
  limit.TryAcquire("c");
  EXPECT_FALSE(limit.TryAcquire("b")) << "kept";
  EXPECT_TRUE(limit.TryAcquire("a")) << "the longest untouched was dropped";
}

}  // namespace
}  // namespace web
