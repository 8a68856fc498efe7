#include "backup/following_clock.h"

namespace backup {

FollowingClock::FollowingClock(std::shared_ptr<google::Clock> target)
    : target_(std::move(target)) {}

void FollowingClock::Follow(std::shared_ptr<google::Clock> target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

std::shared_ptr<google::Clock> FollowingClock::Target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

std::chrono::system_clock::time_point FollowingClock::Now() {
  return Target()->Now();
}

void FollowingClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  Target()->SleepFor(duration, std::move(stop));
}

}  // namespace backup
