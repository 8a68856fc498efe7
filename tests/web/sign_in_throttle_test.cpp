// The sign-in throttle on a clock the test moves: when the captcha becomes necessary, how long
// an account or address waits, what a success forgets, and how many keys it keeps.
#include "web/api/sign_in_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace web {
namespace {

class SignInThrottleTest : public ::testing::Test {
 protected:
  // Records failures without beginning attempts, so the tests that use it see the count of
  // failures alone.
  void Fail(int times, const std::string& account, const std::string& address) {
    for (int i = 0; i < times; ++i)
      throttle_.RecordFailure(account, address);
  }

  // Declared before the throttle because members are initialised in this order and the throttle's
  // clock reads it.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(100)};
  SignInThrottle throttle_{[this] { return now_; }};
};

// Guesses sent at once are all checked before any of them is known to fail: those under way
// must count, or a burst of any size passes without the captcha.
TEST_F(SignInThrottleTest, AttemptsUnderWayCountTowardTheCaptcha) {
  // The answer counts the attempts already under way and not the one beginning, so the first
  // kCaptchaAfter calls pass and the next one does not.
  for (int i = 0; i < SignInThrottle::kCaptchaAfter; ++i)
    EXPECT_FALSE(throttle_.BeginAttempt("a@example.com", "10.0.0.1")) << i;
  // Account and address are counted apart: this attempt shares just the account with the earlier
  // ones, the next one just the address.
  EXPECT_TRUE(throttle_.BeginAttempt("a@example.com", "10.0.0.2")) << "the account";
  EXPECT_TRUE(throttle_.BeginAttempt("b@example.com", "10.0.0.1")) << "the address";
  EXPECT_TRUE(throttle_.NeedsCaptcha("a@example.com", "10.0.0.3"));
  // Every attempt begun is ended under the same pair, also those that were told to show a captcha;
  // an attempt left open would keep counting.
  for (int i = 0; i < SignInThrottle::kCaptchaAfter; ++i)
    throttle_.EndAttempt("a@example.com", "10.0.0.1");
  throttle_.EndAttempt("a@example.com", "10.0.0.2");
  throttle_.EndAttempt("b@example.com", "10.0.0.1");
  EXPECT_FALSE(throttle_.BeginAttempt("a@example.com", "10.0.0.1")) << "ended without a failure";
  throttle_.EndAttempt("a@example.com", "10.0.0.1");
  throttle_.RecordSuccess("a@example.com");
  // Nothing is under way for this account any more. The count must stay at zero, since one that
  // wrapped below it would look huge and demand the captcha.
  throttle_.EndAttempt("a@example.com", "10.0.0.1");  // after a success forgot the account
  EXPECT_FALSE(throttle_.NeedsCaptcha("a@example.com", "10.0.0.1"));
}

TEST_F(SignInThrottleTest, FiveFailuresNeedTheCaptchaForThatAccountAndAddress) {
  // Four failures are one short of the limit, for the account from elsewhere and for the address
  // with another account alike.
  Fail(4, "a@example.com", "10.0.0.1");
  EXPECT_FALSE(throttle_.NeedsCaptcha("a@example.com", "10.0.0.9"));
  EXPECT_FALSE(throttle_.NeedsCaptcha("b@example.com", "10.0.0.1"));
  Fail(1, "a@example.com", "10.0.0.1");
  EXPECT_TRUE(throttle_.NeedsCaptcha("a@example.com", "10.0.0.9")) << "the account, elsewhere";
  EXPECT_TRUE(throttle_.NeedsCaptcha("b@example.com", "10.0.0.1")) << "the address, any account";
  EXPECT_FALSE(throttle_.NeedsCaptcha("b@example.com", "10.0.0.9"));
  // The captcha starts at the fifth failure, the wait at the sixth.
  EXPECT_EQ(throttle_.SecondsToWait("a@example.com", "10.0.0.1"), 0) << "no wait at five";
}

TEST_F(SignInThrottleTest, EachFurtherFailureDoublesTheWaitUpToAMinute) {
  Fail(5, "a@example.com", "10.0.0.1");
  // The sixth failure costs 1 second and each later one twice as much; the twelfth would cost 64
  // and is held at 60. All the waits together take 243 seconds, so no failure reaches 15 minutes
  // of age during the loop.
  const std::vector<int64_t> waits = {1, 2, 4, 8, 16, 32, 60, 60, 60};
  for (int64_t expected : waits) {
    Fail(1, "a@example.com", "10.0.0.1");
    EXPECT_EQ(throttle_.SecondsToWait("a@example.com", "10.0.0.9"), expected);
    EXPECT_EQ(throttle_.SecondsToWait("b@example.com", "10.0.0.1"), expected);
    // Stops one millisecond before the end. Rounding down would report 0 here while the wait is
    // still running.
    now_ += std::chrono::milliseconds(expected * 1000 - 1);
    EXPECT_EQ(throttle_.SecondsToWait("a@example.com", "10.0.0.1"), 1) << "rounded up";
    now_ += std::chrono::milliseconds(1);
    EXPECT_EQ(throttle_.SecondsToWait("a@example.com", "10.0.0.1"), 0);
  }
}

TEST_F(SignInThrottleTest, FailuresOlderThanFifteenMinutesNoLongerCount) {
  Fail(3, "a@example.com", "10.0.0.1");
  now_ += std::chrono::minutes(10);
  Fail(2, "a@example.com", "10.0.0.1");
  EXPECT_TRUE(throttle_.NeedsCaptcha("a@example.com", ""));
  // The first three failures are exactly 15 minutes old and drop out; two remain, fewer than the
  // five that need the captcha.
  now_ += std::chrono::minutes(5);
  EXPECT_FALSE(throttle_.NeedsCaptcha("a@example.com", "")) << "three have aged out";
  EXPECT_FALSE(throttle_.NeedsCaptcha("", "10.0.0.1"));
}

TEST_F(SignInThrottleTest, ASuccessClearsTheAccountButNotTheAddress) {
  // Six failures give both effects at once, the captcha and a wait of 1 second, so the test can
  // see each of them cleared or kept.
  Fail(6, "a@example.com", "10.0.0.1");
  throttle_.RecordSuccess("a@example.com");
  EXPECT_FALSE(throttle_.NeedsCaptcha("a@example.com", "10.0.0.9"));
  EXPECT_EQ(throttle_.SecondsToWait("a@example.com", "10.0.0.9"), 0);
  EXPECT_TRUE(throttle_.NeedsCaptcha("b@example.com", "10.0.0.1"));
  // The address keeps its failures, so signing in to one account does not wipe out the guesses
  // made from there against others.
  EXPECT_EQ(throttle_.SecondsToWait("b@example.com", "10.0.0.1"), 1);
}

TEST_F(SignInThrottleTest, EmptyKeysAreNotCounted) {
  Fail(7, "", "10.0.0.1");
  Fail(7, "a@example.com", "");
  EXPECT_FALSE(throttle_.NeedsCaptcha("", "10.0.0.2"));
  EXPECT_FALSE(throttle_.NeedsCaptcha("b@example.com", ""));
  EXPECT_EQ(throttle_.SecondsToWait("", ""), 0);
}

TEST_F(SignInThrottleTest, ABoundedNumberOfKeysIsKeptTheLongestUntouchedDroppedFirst) {
  // Room for three keys. The empty address takes none, so the three accounts fill it exactly, each
  // with the five failures that make its presence visible through NeedsCaptcha.
  SignInThrottle small([this] { return now_; }, 3);
  for (const char* account : {"a", "b", "c"}) {
    for (int i = 0; i < 5; ++i)
      small.RecordFailure(account, "");
  }
  small.RecordFailure("a", "");  // touched again: now the newest
  // The first of these failures brings in a fourth key. The order is then b, c, a, so b is
  // dropped; the other four just raise the count of d.
  for (int i = 0; i < 5; ++i)
    small.RecordFailure("d", "");
  EXPECT_TRUE(small.NeedsCaptcha("a", ""));
  EXPECT_FALSE(small.NeedsCaptcha("b", "")) << "dropped to make room";
  EXPECT_TRUE(small.NeedsCaptcha("c", ""));
  EXPECT_TRUE(small.NeedsCaptcha("d", ""));
}

}  // namespace
}  // namespace web
