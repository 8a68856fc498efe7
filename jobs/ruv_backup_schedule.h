#pragma once
// The backup schedule of one domain: runs its backups at the times of the domain's cron text,
// never two at once, and carries out the job loop's commands (start, run once now, cancel,
// change the interval, stop). Each run calls the runner with the domain and the token of the
// job cancellation source; every run gets a token that is not cancelled yet.
//
// The job loop calls one operation at a time. Runs come from the cron scheduler's thread and
// interval changes from a timer thread of their own. Destruction stops the cron schedule
// without waiting for it to stop for good; a run still in progress (only after a failed Stop)
// is waited for, since it uses this object.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <spdlog/logger.h>

#include "host/date_time.h"
#include "jobs/cron_scheduler.h"
#include "jobs/i_ruv_schedule.h"
#include "jobs/schedule_parameter.h"

namespace jobs {

class RuvBackupSchedule : public IRuvSchedule {
 public:
  using BackupRunner = std::function<void(const std::string& domain, std::stop_token)>;

  // An empty runner runs RuvBackupJob(domain).ExecuteAsync(token). Nothing runs before Start.
  explicit RuvBackupSchedule(ScheduleParameter parameter, BackupRunner runner = {});
  ~RuvBackupSchedule() override;
  RuvBackupSchedule(const RuvBackupSchedule&) = delete;
  RuvBackupSchedule& operator=(const RuvBackupSchedule&) = delete;

  bool Start() override;
  bool Stop() override;
  bool Cancel() override;
  // One run now, then back to the cron text; the text is ignored.
  bool RunImmediately(const std::string& text) override;
  // Applies the cron text as soon as no run is in progress; while one change is pending a
  // newer text replaces it.
  bool SetScheduling(const std::string& text) override;

 private:
  bool CancelRunningJobAsync();
  void RunBody();
  void AfterRun(const std::stop_token& token);
  void OnRunEnded(const CronScheduler::RunEnded& ended);
  void IntervalTimer(std::stop_token released);
  void ApplyInterval();
  void ReleaseTimer();
  void StoreNextRun(const host::DateTime& next);
  void Log(spdlog::level::level_enum level, std::string_view text) const;

  const std::shared_ptr<spdlog::logger> logger_;
  const std::string job_name_;
  BackupRunner runner_;

  // Held around each compound change of the cron schedule (Stop, Set, Start and the checks
  // that decide on it), so that nobody sees or overwrites the change half done. Never held
  // while waiting for a run that takes it itself. Taken before monitor_ and timer_mutex_.
  std::mutex schedule_mutex_;

  // The monitor: the job source, the step from not stopping to running, and the cron text.
  std::mutex monitor_;
  std::stop_source job_source_;
  ScheduleParameter parameter_;
  bool cancelling_ = false;         // a cancel waits for its run: no run starts meanwhile
  std::uint64_t runs_started_ = 0;  // counts the runs that set running_

  std::atomic<bool> running_{false};
  std::atomic<bool> run_now_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> runs_ended_{0};

  // Absent before Start and after a completed Stop; changed only by the job loop's calls.
  std::unique_ptr<CronScheduler> scheduler_;

  std::mutex timer_mutex_;
  std::optional<std::string> pending_text_;  // the interval change waiting for the timer
  std::atomic<bool> interval_pending_{false};
  std::jthread timer_;
};

}  // namespace jobs
