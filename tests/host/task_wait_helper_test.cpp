// Bounded waits, driven by call counts and promises rather than by the clock; limits are cut to
// a few milliseconds so no test waits long.
#include "host/task_wait_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/operation_canceled_exception.h"

namespace host {
namespace {

using std::chrono::milliseconds;

// The first poll already reports the job stopped, so neither the default limit nor the poll
// interval comes into play and the test costs no waiting.
TEST(WaitUntilStoppedTest, StoppedJobAnswersAtOnce) {
  int calls = 0;
  EXPECT_TRUE(TaskWaitHelper::WaitUntilStoppedAsync([&] {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
}

TEST(WaitUntilStoppedTest, PollsUntilTheJobStops) {
  int calls = 0;
  // The pre-increment makes polls 1, 2 and 3 answer true (still running) and poll 4 answer false,
  // so the count below must be exactly 4.
  EXPECT_TRUE(TaskWaitHelper::WaitUntilStoppedAsync([&] { return ++calls < 4; },
                                                    TaskWaitHelper::kTimeLimit, milliseconds(1)));
  EXPECT_EQ(calls, 4);
}

TEST(WaitUntilStoppedTest, JobThatNeverStopsRunsOutOfTime) {
  int calls = 0;
  EXPECT_FALSE(TaskWaitHelper::WaitUntilStoppedAsync(
      [&] {
        ++calls;
        return true;
      },
      milliseconds(0), milliseconds(1)));
  EXPECT_EQ(calls, 1);  // the test runs once even when there is no time at all

  calls = 0;
  EXPECT_FALSE(TaskWaitHelper::WaitUntilStoppedAsync(
      [&] {
        ++calls;
        return true;
      },
      milliseconds(3), milliseconds(1)));
  // The real clock decides how many polls fit into 3 ms at 1 ms apart, so there is just a lower
  // bound: the first poll and one after a pause.
  EXPECT_GE(calls, 2);
}

TEST(CancelAndWaitTest, CallbacksRunBeforeTheFirstPoll) {
  std::stop_source source;
  std::vector<std::string> events;
  std::atomic<bool> running = true;
  // A stop request runs the registered callbacks on the requesting thread before it returns. This
  // one clears running, so the first poll sees a stopped job; polling before the request would put
  // "poll" first in events.
  std::stop_callback on_stop(source.get_token(), [&] {
    events.push_back("callback");
    running = false;
  });
  EXPECT_TRUE(TaskWaitHelper::CancelAndWaitAsync(source, [&] {
    events.push_back("poll");
    return running.load();
  }));
  EXPECT_TRUE(source.stop_requested());
  EXPECT_EQ(events, (std::vector<std::string>{"callback", "poll"}));
}

TEST(CancelAndWaitTest, JobThatIgnoresTheStopRunsOutOfTime) {
  std::stop_source source;
  EXPECT_FALSE(TaskWaitHelper::CancelAndWaitAsync(
      source, [] { return true; }, milliseconds(0)));
  EXPECT_TRUE(source.stop_requested());
}

TEST(WaitForCompletionTest, FinishedTaskGivesTrue) {
  std::promise<void> done;
  std::shared_future<void> task = done.get_future().share();
  // The promise may be kept before or after the wait begins, and both orders must give true.
  std::thread worker([&] { done.set_value(); });
  EXPECT_TRUE(TaskWaitHelper::WaitForCompletionAsync(task));
  worker.join();
}

TEST(WaitForCompletionTest, FailedOrCancelledTaskPassesItsErrorOn) {
  std::promise<void> failed;
  failed.set_exception(std::make_exception_ptr(std::runtime_error("disk full")));
  try {
    TaskWaitHelper::WaitForCompletionAsync(failed.get_future().share());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }

  std::promise<void> cancelled;
  cancelled.set_exception(std::make_exception_ptr(OperationCanceledException()));
  EXPECT_THROW(TaskWaitHelper::WaitForCompletionAsync(cancelled.get_future().share()),
               OperationCanceledException);
}

TEST(WaitForCompletionTest, TaskStillRunningGivesFalseAndIsLeftAlone) {
  std::promise<void> running;
  std::shared_future<void> task = running.get_future().share();
  EXPECT_FALSE(TaskWaitHelper::WaitForCompletionAsync(task, milliseconds(2)));
  // The task ends later, with an error nobody waited for: a later wait still sees it.
  running.set_exception(std::make_exception_ptr(std::runtime_error("late failure")));
  // The timed-out wait took nothing from the shared state, and a shared_future can be read
  // repeatedly, so the stored error is still there to rethrow.
  EXPECT_THROW(TaskWaitHelper::WaitForCompletionAsync(task), std::runtime_error);
}

TEST(WaitForCompletionTest, NoTaskIsAnError) {
  // A default-constructed shared_future has no shared state and waiting on it is undefined, so the
  // helper has to refuse it before it waits.
  EXPECT_THROW(TaskWaitHelper::WaitForCompletionAsync(std::shared_future<void>()),
               std::invalid_argument);
}

}  // namespace
}  // namespace host
