#pragma once
// Virtual time for the job engine's tests: Now() moves only when the test advances it, and a
// SleepFor blocks until the virtual time reaches its end or its stop fires. The test learns
// that the engine is waiting through AwaitSleepers, so nothing sleeps in real time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

#include "google/clock.h"

namespace jobs_test {

class VirtualClock : public google::Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // Starts at `start` (default: the real time now, whole seconds).
  explicit VirtualClock(std::optional<TimePoint> start = std::nullopt);

  TimePoint Now() override;
  void SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override;

  // Moves the time on, waking every sleeper whose end has come.
  void Advance(std::chrono::milliseconds by);
  void SetNow(TimePoint now);
  // Moves the time to the earliest sleeper's end; false when nobody sleeps.
  bool AdvanceToNextWake();
  // Blocks (real time, at most `limit`) until at least `count` threads sleep; false past it.
  bool AwaitSleepers(int32_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
  int32_t Sleepers();
  // Blocks (real time, at most `limit`) until a thread sleeps until exactly `end`: a worker has
  // then armed that time, and moving the clock to it wakes the worker.
  bool AwaitWakeAt(TimePoint end, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Moves the time from wake to wake until a thread sleeps until exactly `end`, which it leaves
  // to come: each step waits (real time, at most `limit`) until every sleeper whose end has come
  // has woken and someone sleeps again. False past `limit`, or when the next wake lies past `end`.
  // Exact for one worker stepping through its own waits: another thread between two of its
  // sleeps is not seen.
  bool AdvanceUntilWakeAt(TimePoint end,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Advances in steps of `step` until `done` gives true or `total` virtual time has passed,
  // letting sleepers settle (AwaitSleepers(1)) between steps. True when done.
  template <typename Done>
  bool RunUntil(Done&& done, std::chrono::milliseconds total,
                std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    for (std::chrono::milliseconds passed{0}; passed <= total; passed += step) {
      if (done())
        return true;
      AwaitSleepers(1, std::chrono::milliseconds(200));
      Advance(step);
    }
    return done();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  TimePoint now_;
  std::multiset<TimePoint> wakes_;  // the ends of the current sleeps
  int32_t sleepers_ = 0;
};

}  // namespace jobs_test
