/*
 * Bounds waits in two ways: by polling a caller's test against the steady clock, and by blocking
 * on a shared future. Cancelling requests the stop, then joins the polling path.
 */
#include "host/task_wait_helper.h"

#include <stdexcept>
#include <thread>

namespace host {

bool TaskWaitHelper::WaitUntilStoppedAsync(const std::function<bool()>& running,
                                           std::chrono::milliseconds limit,
                                           std::chrono::milliseconds poll_period) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    if (!running())
      return true;
    // The test comes before this check, so a zero limit still tests once. With a 50 ms limit and a
    // 20 ms period, tests fall near 0, 20, 40 and 60 ms.
    if (std::chrono::steady_clock::now() - start >= limit)
      return false;
    std::this_thread::sleep_for(poll_period);
  }
}

bool TaskWaitHelper::CancelAndWaitAsync(std::stop_source& source,
                                        const std::function<bool()>& running,
                                        std::chrono::milliseconds limit,
                                        std::chrono::milliseconds poll_period) {
  source.request_stop();
  return WaitUntilStoppedAsync(running, limit, poll_period);
}

bool TaskWaitHelper::WaitForCompletionAsync(const std::shared_future<void>& task,
                                            std::chrono::milliseconds limit) {
  // Calling wait_for on a future without shared state is undefined, so this check comes first.
  if (!task.valid())
    throw std::invalid_argument("WaitForCompletionAsync: no task to wait for");
  if (task.wait_for(limit) != std::future_status::ready)
    return false;
  task.get();  // rethrows what the task ended with
  return true;
}

}  // namespace host
