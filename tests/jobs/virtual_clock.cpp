#include "tests/jobs/virtual_clock.h"

namespace jobs_test {

VirtualClock::VirtualClock(std::optional<TimePoint> start)
    : now_(start ? *start
                 : std::chrono::time_point_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now())) {}

VirtualClock::TimePoint VirtualClock::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::SleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const TimePoint end = now_ + duration;
  auto wake = wakes_.insert(end);
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, stop, [&] { return now_ >= end; });
  wakes_.erase(wake);
  --sleepers_;
  changed_.notify_all();
}

void VirtualClock::Advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
  changed_.notify_all();
}

void VirtualClock::SetNow(TimePoint now) {
  std::lock_guard lock(mutex_);
  now_ = now;
  changed_.notify_all();
}

bool VirtualClock::AdvanceToNextWake() {
  std::lock_guard lock(mutex_);
  if (wakes_.empty())
    return false;
  if (*wakes_.begin() > now_)
    now_ = *wakes_.begin();
  changed_.notify_all();
  return true;
}

bool VirtualClock::AwaitSleepers(int32_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Counting sleepers whose end has already come would let a test race past them.
  auto settled = [&] {
    int32_t asleep = 0;
    for (const TimePoint& end : wakes_) {
      if (end > now_)
        ++asleep;
    }
    return asleep >= count;
  };
  return changed_.wait_for(lock, limit, settled);
}

bool VirtualClock::AwaitWakeAt(TimePoint end, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return wakes_.count(end) > 0; });
}

bool VirtualClock::AdvanceUntilWakeAt(TimePoint end, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A sleeper whose end has come may not have woken yet: stepping on then would move the time
  // past what it is about to arm, and a wait armed in that gap would be missed.
  auto settled = [&] { return !wakes_.empty() && *wakes_.begin() > now_; };
  for (;;) {
    if (!changed_.wait_for(lock, limit, settled))
      return false;
    if (wakes_.count(end) > 0)
      return true;
    if (*wakes_.begin() > end)
      return false;
    now_ = *wakes_.begin();
    changed_.notify_all();
  }
}

int32_t VirtualClock::Sleepers() {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

}  // namespace jobs_test
