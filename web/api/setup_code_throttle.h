#pragma once
// Wrong set-up codes counted per client (ClientKey): from the tenth wrong code on, the client
// waits 1 s, doubling with each further wrong code up to an hour, and every code it sends
// meanwhile is refused unread. A right code clears the client. Process-wide and thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "web/api/bounded_key_map.h"

namespace web {

class SetupCodeThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kFreeGuesses = 10;
  static constexpr std::chrono::seconds kLongestWait{3600};

  static SetupCodeThrottle& Instance();
  explicit SetupCodeThrottle(Clock clock = std::chrono::steady_clock::now);

  // Whole seconds, rounded up, until the client may try again; 0 now.
  int64_t SecondsToWait(const std::string& address);
  void RecordFailure(const std::string& address);
  void RecordSuccess(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    std::chrono::steady_clock::time_point wait_until{};
  };

  Clock clock_;
  std::mutex lock_;
  BoundedKeyMap<Entry> clients_{10000};
};

}  // namespace web
