/*
 * Supplies the Clock backed by the system time, whose sleep ends early when stop is requested.
 */
#include "google/clock.h"

#include <condition_variable>
#include <mutex>

namespace google {
namespace {

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The mutex and condition variable are local, so nothing else notifies them, and the constant
    // false ignores spurious wake-ups: only the time-out or stop ends the wait.
    wake.wait_for(lock, stop, duration, [] { return false; });
  }
};

}  // namespace

std::shared_ptr<Clock> Clock::System() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace google
