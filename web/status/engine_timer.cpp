/*
 * Waits out the first delay, then calls back once per period until a wait reports that the timer
 * is stopping.
 */
#include "web/status/engine_timer.h"

#include "jobs/engine_clock.h"

namespace web {

EngineTimer::EngineTimer(std::chrono::milliseconds first, std::chrono::milliseconds period,
                         std::function<void()> callback)
    : thread_([first, period, callback = std::move(callback)](std::stop_token stop) {
        if (!jobs::EngineClock::WaitFor(first, stop))
          return;
        do {
          callback();
        } while (jobs::EngineClock::WaitFor(period, stop));
      }) {}

EngineTimer::~EngineTimer() {
  // Only asks for the stop; the jthread member then joins as it is destroyed, so the callback must
  // not destroy its own timer.
  thread_.request_stop();
}

}  // namespace web
