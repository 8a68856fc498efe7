/*
 * Keeps the times of granted requests per address and grants another while fewer than five lie in
 * the window.
 */
#include "web/api/recovery_rate_limit.h"

namespace web {

RecoveryRateLimit& RecoveryRateLimit::Instance() {
  static RecoveryRateLimit instance;
  return instance;
}

RecoveryRateLimit::RecoveryRateLimit(Clock clock, size_t capacity)
    : clock_(std::move(clock)), addresses_(capacity) {}

bool RecoveryRateLimit::TryAcquire(const std::string& address) {
  std::lock_guard<std::mutex> hold(lock_);
  auto now = clock_();
  auto& requests = addresses_.Touch(address);
  // Times are stored in ascending order, so expired ones sit in front; one exactly 15 minutes old
  // has expired.
  while (!requests.empty() && now - requests.front() >= kWindow)
    requests.pop_front();
  // A refusal is not recorded and does not lengthen the wait.
  if (requests.size() >= kRequests)
    return false;
  requests.push_back(now);
  return true;
}

}  // namespace web
