#pragma once
// Runs a job at the times of a five-field cron text read in the server's time zone (TZ), or once
// at once. Runs never overlap: the next time is computed from the start of the current run, a
// time that passes during a run starts the next run as soon as it ends, and further missed times
// are not made up. Every wait goes through jobs::EngineClock. One worker thread per scheduler.
//
// The job and the handlers run on the worker thread. They may call Start, Stop, SetCron and
// SetRunOnceNow of their own scheduler (the change takes effect after the run); they must never
// call StopAndWait or destroy it. Set the handlers before the first Start; they must not throw.
// The destructor stops and waits for the run in progress to end.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/cron_expression.h"

namespace jobs {

class CronScheduler {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Job = std::function<void(std::stop_token)>;

  struct RunEnded {
    std::chrono::milliseconds duration{0};
    std::exception_ptr error;  // null when the job returned normally
    // The due time of the timing in force after the run; none after a run-once run and when
    // the scheduler is not running.
    std::optional<TimePoint> next_run;
  };
  using StartedHandler = std::function<void()>;
  using EndedHandler = std::function<void(const RunEnded&)>;

  // Throws host::CronFormatException when cron_text is not a crontab. Nothing runs before Start.
  CronScheduler(Job job, std::string_view cron_text);
  ~CronScheduler();
  CronScheduler(const CronScheduler&) = delete;
  CronScheduler& operator=(const CronScheduler&) = delete;

  void OnRunStarted(StartedHandler handler);
  void OnRunEnded(EndedHandler handler);

  // Arms the timing; the first cron time is the first strictly after now. No-op when running.
  void Start();
  // Disarms the timing and requests the stop token of the run in progress; does not wait.
  void Stop();
  // Stop, then wait until the run in progress (if any) has ended, its run-ended handler included.
  void StopAndWait();
  // As StopAndWait, at most `limit` on the engine's clock; false when the run is still going.
  bool StopAndWait(std::chrono::milliseconds limit);

  // Replaces the timing by the cron text (throws host::CronFormatException, timing unchanged).
  void SetCron(std::string_view cron_text);
  // Replaces the timing by one run at once; after that run nothing more is due until the timing
  // is replaced again.
  void SetRunOnceNow();

  // Start was called and Stop not since (also while nothing is due).
  bool IsRunning() const;
  // The time the next run is due while armed; none otherwise.
  std::optional<TimePoint> NextRunTime() const;

 private:
  void Loop(std::stop_token shutdown);
  // The due time of the armed timing, from `base`; none for a cron without further times.
  std::optional<TimePoint> DueLocked(TimePoint base) const;
  // Disarm and give the source of the run in progress. The caller requests its stop after
  // unlocking, since the run's stop callbacks may call back into this scheduler.
  std::stop_source Disarm();
  std::stop_source DisarmLocked();
  void WakeLocked();  // interrupts the worker's current wait so it rereads the state

  Job job_;
  StartedHandler on_started_;
  EndedHandler on_ended_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // armed, disarmed, timing replaced, run ended
  host::CronExpression cron_;
  bool once_ = false;       // the timing is a single run at once
  bool once_done_ = false;  // ...and that run has started
  bool armed_ = false;
  bool in_run_ = false;
  TimePoint base_;                // cron times are taken strictly after it
  std::uint64_t generation_ = 0;  // counts the changes of the state above
  std::stop_source wait_source_;  // the worker's current wait; replaced for every wait
  std::stop_source run_source_;   // the token of the run in progress
  std::uint64_t runs_ended_ = 0;
  std::vector<std::stop_source> end_waiters_;  // bounded StopAndWait calls, woken at a run's end
  std::jthread worker_;                        // last: started after every member above exists
};

}  // namespace jobs
