/*
 * Tracks wrong codes per client and works out how long the next try must wait. Recording a failure
 * does not itself refuse anything: callers have to ask SecondsToWait before they check a code.
 */
#include "web/api/setup_code_throttle.h"

#include <algorithm>

#include "web/api/client_key.h"

namespace web {

SetupCodeThrottle& SetupCodeThrottle::Instance() {
  static SetupCodeThrottle instance;
  return instance;
}

SetupCodeThrottle::SetupCodeThrottle(Clock clock) : clock_(std::move(clock)) {}

int64_t SetupCodeThrottle::SecondsToWait(const std::string& address) {
  std::lock_guard hold(lock_);
  Entry* entry = clients_.Find(ClientKey(address));
  if (!entry)
    return 0;
  auto left = entry->wait_until - clock_();
  if (left <= std::chrono::steady_clock::duration::zero())
    return 0;
  // Rounding up keeps the answer at 1 or more while any wait is left.
  return std::chrono::ceil<std::chrono::seconds>(left).count();
}

void SetupCodeThrottle::RecordFailure(const std::string& address) {
  std::lock_guard hold(lock_);
  Entry& entry = clients_.Touch(ClientKey(address));
  ++entry.failures;
  if (entry.failures < kFreeGuesses)
    return;
  // The tenth failure gives 2^0 = 1 s, the 21st 2048 s; from the 22nd on, 4096 s is cut to 3600 s.
  // The limit of 12 keeps the shift from overflowing.
  const int doublings = std::min(entry.failures - kFreeGuesses, 12);
  const auto wait =
      std::min<std::chrono::seconds>(std::chrono::seconds(int64_t{1} << doublings), kLongestWait);
  entry.wait_until = clock_() + wait;
}

void SetupCodeThrottle::RecordSuccess(const std::string& address) {
  std::lock_guard hold(lock_);
  clients_.Erase(ClientKey(address));
}

}  // namespace web
