// The scheduler thread, its start and stop, and the time rules of the clean-up window.
#include "jobs/ruv_clean_data_schedule.h"

#include <date/date.h>
#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "jobs/engine_clock.h"
#include "jobs/ruv_data_gate.h"

namespace jobs {
namespace {

using CleanupInstant = host::DateTime::Instant;
using std::chrono::days;

constexpr std::chrono::minutes kCleanupStartTime{10};  // 00:10
constexpr std::chrono::hours kCleanupEndTime{3};       // 03:00, the window's last instant
constexpr std::chrono::minutes kCleanupLeaseRetry{5};
constexpr std::chrono::milliseconds kCleanupStopWait{30000};

// Cut to the tick of host::DateTime so that it compares and subtracts directly with the window's
// instants.
CleanupInstant CleanupNow() {
  return std::chrono::time_point_cast<host::DateTime::Ticks>(EngineClock::Now());
}

date::local_days CleanupLocalDate(CleanupInstant instant) {
  return std::chrono::floor<days>(host::LocalTimeZone().to_local(instant));
}

// A reading the clock skips lands where host::DateTime places it, just past the gap.
CleanupInstant CleanupLocalInstant(date::local_days day, host::DateTime::Ticks time_of_day) {
  return host::DateTime{host::DateTime::Reading{day} + time_of_day, host::DateTimeKind::Local}
      .ToInstant(host::LocalTimeZone());
}

std::string CleanupLocalText(CleanupInstant instant, const char* format) {
  return date::format(
      format, std::chrono::floor<std::chrono::seconds>(host::LocalTimeZone().to_local(instant)));
}

// Gives fractional hours for the log: 90 minutes become 1.5.
double CleanupHours(host::DateTime::Ticks span) {
  return std::chrono::duration<double, std::ratio<3600>>(span).count();
}

}  // namespace

RuvCleanDataSchedule::RuvCleanDataSchedule()
    : logger_(host::GetLogger("SysLogger")), marker_(kMarkerFileName) {}

RuvCleanDataSchedule::RuvCleanDataSchedule(std::filesystem::path base_folder)
    : logger_(host::GetLogger("SysLogger")), marker_(kMarkerFileName, std::move(base_folder)) {}

// Dispose only asks the thread to stop. The join is needed because the thread uses this object,
// and because destroying a joinable std::thread ends the program.
RuvCleanDataSchedule::~RuvCleanDataSchedule() {
  Dispose();
  if (task_.joinable())
    task_.join();
}

void RuvCleanDataSchedule::Log(spdlog::level::level_enum level, std::string_view text) const {
  logger_->log(level, "[CleanupScheduler] {}", text);
}

// The delay is computed once, so the logged time and the thread's first wait agree. Failures are
// logged and come back as false rather than as exceptions.
bool RuvCleanDataSchedule::StartAsync() {
  try {
    LogInfo("Starting enhanced data cleanup scheduler");
    const CleanupInstant next = GetNextCleanupTime();
    const host::DateTime::Ticks delay = next - CleanupNow();
    LogInfo("Next cleanup scheduled for: " + CleanupLocalText(next, "%F %T"));
    LogInfo(fmt::format("Time until next cleanup: {:.1f} hours", CleanupHours(delay)));
    source_.emplace();
    std::promise<void> ended;
    completion_ = ended.get_future().share();
    // The thread owns a copy of the token, so it still sees the stop request after source_ has
    // been reset. The lambda is mutable because fulfilling the promise changes it.
    task_ =
        std::thread([this, delay, stop = source_->get_token(), ended = std::move(ended)]() mutable {
          try {
            RunSchedulerAsync(std::chrono::ceil<std::chrono::milliseconds>(delay), stop);
            ended.set_value();
          } catch (...) {
            ended.set_exception(std::current_exception());
          }
          // Signalled after the promise is fulfilled on either path, so whoever wakes on it finds
          // the completion ready.
          task_ended_.request_stop();
        });
    LogInfo("Enhanced data cleanup scheduler started successfully");
    return true;
  } catch (const std::exception& e) {
    LogError(std::string("Failed to start cleanup scheduler: ") + e.what());
    LogTrace(host::ErrorText(e));
    return false;
  }
}

// Throws if nothing was started. A cancelled scheduler completes normally; any other failure is
// rethrown from the future's get.
std::shared_future<void> RuvCleanDataSchedule::Completion() {
  if (!completion_)
    throw std::logic_error("Cleanup scheduler has not been started.");
  return *completion_;
}

// Without a thread there is nothing to wait for and the result is true. After Dispose the source
// is gone, but the thread is still waited for here.
bool RuvCleanDataSchedule::StopAsync() {
  try {
    LogInfo("Stopping enhanced data cleanup scheduler");
    bool has_task = false;
    {
      std::lock_guard lock(monitor_);
      if (source_)
        source_->request_stop();
      has_task = task_.joinable();
    }
    if (has_task) {
      // The token cuts the wait short when the thread ends; the check below, not the return value,
      // tells which happened.
      EngineClock::WaitFor(kCleanupStopWait, task_ended_.get_token());
      if (!task_ended_.stop_requested()) {
        LogError("Scheduler task did not complete within the time limit");
        // task_ is left in place, so a later call or the destructor can still join it.
        return false;
      }
      std::thread task;
      {
        std::lock_guard lock(monitor_);
        // Moved out under the lock and joined outside it, so monitor_ is not held during the join.
        task = std::move(task_);
        source_.reset();
      }
      task.join();  // it has ended; only its return is left
      // Rethrows whatever ended the thread, so a scheduler that had failed makes this call return
      // false although the thread is joined.
      completion_->get();
    }
    LogInfo("Enhanced data cleanup scheduler stopped");
    return true;
  } catch (const std::exception& e) {
    LogError(std::string("Failed to stop cleanup scheduler: ") + e.what());
    LogTrace(host::ErrorText(e));
    return false;
  }
}

// Requests the stop without waiting for it. Repeated calls do nothing.
void RuvCleanDataSchedule::Dispose() {
  std::lock_guard lock(monitor_);
  if (disposed_)
    return;
  disposed_ = true;
  if (source_)
    source_->request_stop();
  source_.reset();
}

// The loop has no exit of its own: a stop shows up as a wait returning false, which becomes an
// exception and ends in the handler below.
void RuvCleanDataSchedule::RunSchedulerAsync(std::chrono::milliseconds first_delay,
                                             std::stop_token stop) {
  try {
    LogDebug(fmt::format("Waiting {:.1f} hours for first cleanup", CleanupHours(first_delay)));
    if (!EngineClock::WaitFor(first_delay, stop))
      throw host::OperationCanceledException();
    for (;;) {
      ExecuteScheduledCleanupSafelyAsync(stop);
      // The next 00:10 is computed afresh after every run: a fixed 24-hour period would drift
      // off the window across a daylight-saving change.
      const host::DateTime::Ticks wait = GetNextCleanupTime() - CleanupNow();
      // Rounded up so that the wait does not end just before 00:10, where the same 00:10 would
      // still count as next. A run ending at 00:25 waits 23 h 45 min, or an hour less when the
      // clock jumps forward that day.
      if (!EngineClock::WaitFor(std::chrono::ceil<std::chrono::milliseconds>(wait), stop))
        throw host::OperationCanceledException();
    }
  } catch (const host::OperationCanceledException& e) {
    // A cancellation nobody asked for counts as a failure and is passed on to the completion.
    if (!stop.stop_requested()) {
      LogError(std::string("Scheduler task failed unexpectedly: ") + e.what());
      LogTrace(host::ErrorText(e));
      throw;
    }
    LogInfo("Scheduler task was cancelled");
  } catch (const std::exception& e) {
    LogError(std::string("Scheduler task failed unexpectedly: ") + e.what());
    LogTrace(host::ErrorText(e));
    throw;
  }
}

// A failed clean-up is logged and swallowed, so the next day's run still takes place.
void RuvCleanDataSchedule::ExecuteScheduledCleanupSafelyAsync(std::stop_token stop) {
  LogInfo("=== Scheduled Data Cleanup Started ===");
  try {
    ExecuteCleanupAsync(stop);
    LogInfo("=== Scheduled Data Cleanup Completed ===");
  } catch (const std::exception& e) {
    // Both conditions are needed: a cancellation without a stop request is logged like any other
    // failure.
    if (stop.stop_requested() && dynamic_cast<const host::OperationCanceledException*>(&e))
      throw;
    LogError(std::string("Scheduled cleanup failed: ") + e.what());
    LogTrace(host::ErrorText(e));
  }
}

// Compares calendar dates, not elapsed time: a marker of 23:50 does not count at 00:10, only 20
// minutes later. If the marker cannot be read, the answer is no.
bool RuvCleanDataSchedule::HasCleanedTodayAsync() {
  try {
    const host::DateTime now = host::DateTime::FromInstant(CleanupNow(), host::LocalTimeZone());
    const host::DateTime marker = marker_.ReadConfTimeAsync(now);
    return std::chrono::floor<days>(marker.clock) == std::chrono::floor<days>(now.clock);
  } catch (const std::exception& e) {
    LogWarn(std::string("Failed to check cleanup record: ") + e.what());
    return false;
  }
}

// Both ends belong to the window: 00:10:00 and 03:00:00 are inside, 03:00:01 is not. One reading
// serves for the date and both comparisons, so midnight cannot fall between them.
bool RuvCleanDataSchedule::IsInCleanupTimeWindow() {
  const CleanupInstant now = CleanupNow();
  const date::local_days today = CleanupLocalDate(now);
  return CleanupLocalInstant(today, kCleanupStartTime) <= now &&
         now <= CleanupLocalInstant(today, kCleanupEndTime);
}

// At 00:05 this gives today's 00:10; at exactly 00:10 it gives tomorrow's, so a run is not
// repeated at once. Adding a calendar day instead of 24 hours keeps the local time when the clocks
// change.
host::DateTime::Instant RuvCleanDataSchedule::GetNextCleanupTime() {
  const CleanupInstant now = CleanupNow();
  const date::local_days today = CleanupLocalDate(now);
  const CleanupInstant next = CleanupLocalInstant(today, kCleanupStartTime);
  return now < next ? next : CleanupLocalInstant(today + days(1), kCleanupStartTime);
}

// Returns true with the lease held and false once the window is over; a stop throws instead, so
// the caller can tell it from a timeout.
bool RuvCleanDataSchedule::WaitForCleanupLeaseAsync(std::stop_token stop) {
  const CleanupInstant deadline =
      CleanupLocalInstant(CleanupLocalDate(CleanupNow()), kCleanupEndTime);
  LogInfo("Acquiring global cleanup lease");
  for (;;) {
    if (RuvDataGate::TryAcquireCleanupLease()) {
      LogInfo("Cleanup lease acquired, no data job running");
      return true;
    }
    // Checked after the attempt, so a call made after 03:00 still gets one try. A wait begun at
    // 02:58 ends at 03:03 with one more attempt before giving up.
    if (CleanupNow() >= deadline) {
      LogWarn("Timeout reached at " + CleanupLocalText(deadline, "%H:%M") +
              ", data jobs still running");
      return false;
    }
    LogInfo(fmt::format("Found {} running data job(s), waiting {} minutes before retry",
                        RuvDataGate::ActiveDataJobs(), kCleanupLeaseRetry.count()));
    if (!EngineClock::WaitFor(kCleanupLeaseRetry, stop))
      throw host::OperationCanceledException();
  }
}

}  // namespace jobs
