#include "jobs/engine_clock.h"

#include <atomic>

namespace jobs {
namespace {

std::shared_ptr<google::Clock>& Slot() {
  static std::shared_ptr<google::Clock> clock = google::Clock::System();
  return clock;
}

}  // namespace

std::shared_ptr<google::Clock> EngineClock::Shared() {
  return std::atomic_load(&Slot());
}

google::Clock& EngineClock::Get() {
  // The installed clock outlives every engine that reads it (tests set it first and reset it
  // last), so the reference may be handed out.
  return *Shared();
}

void EngineClock::Set(std::shared_ptr<google::Clock> clock) {
  std::atomic_store(&Slot(), clock ? std::move(clock) : google::Clock::System());
}

bool EngineClock::WaitFor(std::chrono::milliseconds duration, std::stop_token stop) {
  if (stop.stop_requested())
    return false;
  Get().SleepFor(duration, stop);
  return !stop.stop_requested();
}

}  // namespace jobs
