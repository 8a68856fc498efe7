#pragma once
// How often one client address may ask for a password-reset link: at most 5 times in any 15
// minutes, so that the recovery form cannot be used to flood mailboxes. Process-wide and
// thread-safe; at most `capacity` addresses are tracked, the longest untouched dropped first.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "web/api/bounded_key_map.h"

namespace web {

class RecoveryRateLimit {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr size_t kRequests = 5;
  static constexpr std::chrono::minutes kWindow{15};
  static constexpr size_t kCapacity = 10000;

  static RecoveryRateLimit& Instance();
  explicit RecoveryRateLimit(Clock clock = std::chrono::steady_clock::now,
                             size_t capacity = kCapacity);

  // True, and the request counted, when the address may ask again now.
  bool TryAcquire(const std::string& address);

 private:
  Clock clock_;
  std::mutex lock_;
  BoundedKeyMap<std::deque<std::chrono::steady_clock::time_point>> addresses_;
};

}  // namespace web
