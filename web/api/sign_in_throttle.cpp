/*
 * Slows down repeated failed sign-ins, with the same bookkeeping kept once per account and once
 * per client address. An attempt asks for its wait, is counted by BeginAttempt while it is
 * verified, ends in RecordFailure or RecordSuccess, and is uncounted by EndAttempt. The stricter
 * of the two entries decides. The helpers whose names end in Locked expect the caller to hold the
 * mutex, and the public methods read the clock once under it, so both maps are judged at the same
 * instant.
 */
#include "web/api/sign_in_throttle.h"

#include <algorithm>

namespace web {
namespace {

using ThrottleTime = std::chrono::steady_clock::time_point;

// Failures beyond this many add nothing: the wait has long reached its ceiling.
constexpr size_t kKeptSignInFailures = 16;

// Relies on failures being in time order, which holds because they are appended with times read
// from a steady clock under the lock.
void DropOldFailures(std::deque<ThrottleTime>& failures, ThrottleTime now) {
  while (!failures.empty() && now - failures.front() >= SignInThrottle::kWindow)
    failures.pop_front();
}

// The wait that the n-th failure in the window sets: none up to the captcha's threshold, then
// 1 s, 2 s, 4 s ... up to the ceiling.
std::chrono::seconds SignInWaitAfter(size_t failures) {
  // The fifth failure brings the captcha but no wait yet.
  if (failures <= static_cast<size_t>(SignInThrottle::kCaptchaAfter))
    return std::chrono::seconds(0);
  // The sixth failure gives 2^0 = 1 s, the eleventh 32 s, and the twelfth 64 s, cut to 60 s. With
  // 16 kept failures the shift is at most 10.
  size_t doublings = failures - SignInThrottle::kCaptchaAfter - 1;  // below kKeptSignInFailures
  return std::min(std::chrono::seconds(int64_t{1} << doublings), SignInThrottle::kLongestWait);
}

}  // namespace

SignInThrottle& SignInThrottle::Instance() {
  static SignInThrottle instance;
  return instance;
}

std::string SignInThrottle::WaitMessage(int64_t seconds) {
  return "Too many failed sign-ins; try again in " + std::to_string(seconds) + " s.";
}

SignInThrottle::SignInThrottle(Clock clock, size_t capacity)
    : clock_(std::move(clock)), accounts_(capacity), addresses_(capacity) {}

int64_t SignInThrottle::SecondsToWaitLocked(BoundedKeyMap<Entry>& map, const std::string& key,
                                            ThrottleTime now) {
  // Find rather than Touch, so that a query for an unknown key adds no entry. An empty key never
  // waits.
  Entry* entry = key.empty() ? nullptr : map.Find(key);
  if (!entry || entry->wait_until <= now)
    return 0;
  auto left = entry->wait_until - now;
  return std::chrono::ceil<std::chrono::seconds>(left).count();
}

size_t SignInThrottle::FailuresLocked(BoundedKeyMap<Entry>& map, const std::string& key,
                                      ThrottleTime now) {
  Entry* entry = key.empty() ? nullptr : map.Find(key);
  if (!entry)
    return 0;
  DropOldFailures(entry->failures, now);
  // Three recent failures and two attempts still being verified make 5, which reaches the captcha
  // threshold.
  return entry->failures.size() + entry->under_way;
}

void SignInThrottle::RecordFailureLocked(BoundedKeyMap<Entry>& map, const std::string& key,
                                         ThrottleTime now) {
  if (key.empty())
    return;
  Entry& entry = map.Touch(key);
  DropOldFailures(entry.failures, now);
  // The new failure is added before the wait is computed, so it counts toward its own wait.
  entry.failures.push_back(now);
  // Dropping the oldest bounds the memory per key; 16 failures are still well past the 60 s
  // ceiling.
  if (entry.failures.size() > kKeptSignInFailures)
    entry.failures.pop_front();
  std::chrono::seconds wait = SignInWaitAfter(entry.failures.size());
  if (wait.count() > 0)
    entry.wait_until = now + wait;
}

int64_t SignInThrottle::SecondsToWait(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> hold(lock_);
  ThrottleTime now = clock_();
  // Both must be free, so the longer wait counts.
  return std::max(SecondsToWaitLocked(accounts_, account, now),
                  SecondsToWaitLocked(addresses_, address, now));
}

bool SignInThrottle::NeedsCaptcha(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> hold(lock_);
  ThrottleTime now = clock_();
  const size_t threshold = kCaptchaAfter;
  return FailuresLocked(accounts_, account, now) >= threshold ||
         FailuresLocked(addresses_, address, now) >= threshold;
}

bool SignInThrottle::BeginAttempt(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> hold(lock_);
  ThrottleTime now = clock_();
  const size_t threshold = kCaptchaAfter;
  // Counted before this attempt is added, so it does not count against itself. With 4 failures, a
  // first attempt passes without captcha, and a second begun before the first ends needs it. The
  // test and the increment must stay under one lock, or simultaneous attempts could all see the
  // lower count.
  bool needs_captcha = FailuresLocked(accounts_, account, now) >= threshold ||
                       FailuresLocked(addresses_, address, now) >= threshold;
  for (auto [map, key] : {std::pair{&accounts_, &account}, std::pair{&addresses_, &address}}) {
    if (!key->empty())
      ++map->Touch(*key).under_way;
  }
  return needs_captcha;
}

void SignInThrottle::EndAttempt(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto [map, key] : {std::pair{&accounts_, &account}, std::pair{&addresses_, &address}}) {
    // A success may have forgotten the entry, or room made for others may have dropped it.
    Entry* entry = key->empty() ? nullptr : map->Find(*key);
    // An entry erased and then created again starts at zero; without this test the unsigned count
    // would wrap to a huge number and demand the captcha from then on.
    if (entry && entry->under_way > 0)
      --entry->under_way;
  }
}

void SignInThrottle::RecordFailure(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> hold(lock_);
  ThrottleTime now = clock_();
  RecordFailureLocked(accounts_, account, now);
  RecordFailureLocked(addresses_, address, now);
}

void SignInThrottle::RecordSuccess(const std::string& account) {
  std::lock_guard<std::mutex> hold(lock_);
  // The address keeps its failures, so signing in to one account does not reset the count built up
  // by guessing at others.
  accounts_.Erase(account);
}

}  // namespace web
