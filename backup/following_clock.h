#pragma once
// A clock that forwards to another, which may be replaced at any time. A task's Google clients
// keep this one, so that the clock the job engine sets after the task was made governs their
// waits between sends as well. Thread-safe.
#include <memory>
#include <mutex>

#include "google/clock.h"

namespace backup {

class FollowingClock : public google::Clock {
 public:
  explicit FollowingClock(std::shared_ptr<google::Clock> target);

  // From now on, every call goes to `target`.
  void Follow(std::shared_ptr<google::Clock> target);

  std::chrono::system_clock::time_point Now() override;
  void SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override;

 private:
  std::shared_ptr<google::Clock> Target() const;

  mutable std::mutex mutex_;
  std::shared_ptr<google::Clock> target_;
};

}  // namespace backup
