#include "jobs/engine_clock.h"

#include <atomic>

namespace jobs {
namespace {

std::shared_ptr<google::Clock>& ClockSlot() {
  static std::shared_ptr<google::Clock> clock = google::Clock::System();
  return clock;
}

}  // namespace

std::shared_ptr<google::Clock> EngineClock::Shared() {
  return std::atomic_load(&ClockSlot());
}

void EngineClock::Set(std::shared_ptr<google::Clock> clock) {
  std::atomic_store(&ClockSlot(), clock ? std::move(clock) : google::Clock::System());
}

bool EngineClock::WaitFor(std::chrono::milliseconds duration, std::stop_token stop) {
  if (stop.stop_requested())
    return false;
  // Held for the wait: a test may install another clock while a thread still sleeps.
  Shared()->SleepFor(duration, stop);
  return !stop.stop_requested();
}

}  // namespace jobs
