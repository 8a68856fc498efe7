#pragma once
// The one clock of the job engine: every wait of the engine (cron times, data-gate retries,
// polls, the 30 s bounds, ticks) goes through it, so that tests run on virtual time and never
// sleep. The same clock is handed to the backup tasks. Set it before the engine starts; it is
// read from any thread afterwards.
#include <chrono>
#include <memory>
#include <stop_token>

#include "google/clock.h"

namespace jobs {

class EngineClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The system clock unless a test installed another.
  static std::shared_ptr<google::Clock> Shared();
  // Null puts the system clock back.
  static void Set(std::shared_ptr<google::Clock> clock);

  static TimePoint Now() { return Shared()->Now(); }
  // Waits the duration on the engine's clock; false when `stop` ended the wait first.
  static bool WaitFor(std::chrono::milliseconds duration, std::stop_token stop = {});
  // Calls `done` every `period` until it gives true (true) or `limit` has passed on the
  // engine's clock (false); `done` is called at least once.
  template <typename Done>
  static bool PollUntil(Done&& done, std::chrono::milliseconds limit,
                        std::chrono::milliseconds period, std::stop_token stop = {}) {
    const TimePoint end = Now() + limit;
    while (!done()) {
      if (Now() >= end || stop.stop_requested())
        return false;
      WaitFor(period, stop);
    }
    return true;
  }
};

}  // namespace jobs
