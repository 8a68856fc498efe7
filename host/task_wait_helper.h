#pragma once
// Waits that never last longer than a limit (30 seconds unless told otherwise): for a job to
// report that it stopped, and for a task to finish. They hold no locks; the running test is
// called on the waiting thread and must be safe to call from any thread. A task left behind
// by a wait that ran out keeps running; the caller still owns it.
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>

namespace host {

class TaskWaitHelper {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{30'000};
  static constexpr std::chrono::milliseconds kPollPeriod{20};

  // Calls running every poll_period until it gives false (true) or limit has passed since the
  // wait began (false). running is always called at least once.
  static bool WaitUntilStoppedAsync(const std::function<bool()>& running,
                                    std::chrono::milliseconds limit = kTimeLimit,
                                    std::chrono::milliseconds poll_period = kPollPeriod);

  // Requests a stop on source (its callbacks run first, on this thread), then waits as above.
  static bool CancelAndWaitAsync(std::stop_source& source, const std::function<bool()>& running,
                                 std::chrono::milliseconds limit = kTimeLimit,
                                 std::chrono::milliseconds poll_period = kPollPeriod);

  // True when task finished within limit, rethrowing the error or cancellation it ended with;
  // false when limit passed first. std::invalid_argument for a future without a task.
  static bool WaitForCompletionAsync(const std::shared_future<void>& task,
                                     std::chrono::milliseconds limit = kTimeLimit);
};

}  // namespace host
