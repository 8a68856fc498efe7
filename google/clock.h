#pragma once
// Time as the Google layer sees it: the wall clock for token lifetimes and the waits between
// retries. Tests replace it so that no test sleeps and retry waits can be read back.
#include <chrono>
#include <memory>
#include <stop_token>

namespace google {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  // Waits for the duration or until stop is requested, whichever comes first.
  virtual void SleepFor(std::chrono::milliseconds duration, std::stop_token stop) = 0;

  // The real clock; one shared instance.
  static std::shared_ptr<Clock> System();
};

}  // namespace google
