#pragma once
// What RuvScheduleManager holds and does, in one object shared with every thread it starts (the
// job loop, the bounded shut-down steps, the concurrent stops), so that a thread left running
// past its bound still finds everything it uses. Only the manager's sources include this.
//
// The registry and the part references are guarded by their own locks; each operation on a
// schedule or part runs on a copy of its reference, outside the lock.
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "jobs/cron_scheduler.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_schedule_manager.h"

namespace jobs {

class RuvScheduleManager::Core : public std::enable_shared_from_this<Core> {
 public:
  using Step = std::function<void(std::chrono::milliseconds limit)>;

  explicit Core(Options options);
  // Empty factories replaced by the real schedules (ruv_schedule_manager_factories.cpp).
  static Options WithDefaultSchedules(Options options);

  // Stray domain folders under the catalogue root (ruv_schedule_manager_stray_folders.cpp).
  void RemoveStrayDomainFolders(const std::string& root);

  // RuvScheduleManager::ExecuteAsync (ruv_schedule_manager.cpp).
  void ExecuteAsync(std::stop_token stop);

  // The loop and its handlers (ruv_schedule_manager_loop.cpp).
  void JobProcessAsync(std::stop_token stop);

  // True once a shut-down failed or the loop outlived its bound: what the core holds may still
  // be in use and must never be destroyed.
  bool Abandoned() const { return abandoned_; }

 private:
  void Dispatch(const ScheduleParameter& job);
  void AddSchedule(const ScheduleParameter& job, const ScheduleFactory& create);
  // What a handler of an existing schedule does and logs. Without an entry for the job name:
  // "<command> <missing> because <name> does not exist." at missing_level. Otherwise `run` on
  // the schedule, then `done` at Info (nothing when empty) or, when it returns false, `failed`
  // at failed_level ("<command> failed for <name>." when empty).
  struct ScheduleCommand {
    spdlog::level::level_enum missing_level = spdlog::level::warn;
    const char* missing = "ignored";
    std::function<bool(const std::shared_ptr<IRuvSchedule>&)> run;
    std::string done{};
    spdlog::level::level_enum failed_level = spdlog::level::warn;
    std::string failed{};
  };
  void OnSchedule(const ScheduleParameter& job, const ScheduleCommand& command);
  // Stops the named schedule and removes its entry; `done` is the success line.
  ScheduleCommand StopCommand(const std::string& name, std::string done);
  void BackupUpdateScheduleInterval(const ScheduleParameter& job);
  void BackupRunImmediately(const ScheduleParameter& job);
  void BackupJobCancel(const ScheduleParameter& job);
  void BackupJobStop(const ScheduleParameter& job);
  void RestoreAddTask(const ScheduleParameter& job);
  void RestoreJobCancel(const ScheduleParameter& job);
  void RestoreJobStop(const ScheduleParameter& job);
  void RestartWebServer();
  // Stops one schedule; true when it stopped (the caller removes the entry).
  bool StopScheduleAsync(const std::string& name, const std::shared_ptr<IRuvSchedule>& schedule);
  // Stops every registered schedule concurrently; throws an AggregateError when one failed.
  void StopAllJobs();
  // Removes the entry when it still holds `schedule`.
  void Unregister(const std::string& name, const std::shared_ptr<IRuvSchedule>& schedule);

  // The start-up pass and the repair (ruv_schedule_manager_startup.cpp).
  void InitJobs(std::stop_token stop);
  void FixBackupAndRestoreJobs(const std::string& admin_email, const std::string& domain);

  // Starts the parts, runs the loop until the first of the three long-running tasks ends and
  // shuts down; throws the error that ended the run, or the shut-down's in its place.
  void RunParts(std::stop_token stop);
  void StartEmailNotifySchedule();
  std::shared_ptr<ICleanupScheduler> StartDataCleanupScheduleAsync();

  // The shut-down (ruv_schedule_manager_shutdown.cpp). Each wait gets at most kStopLimit and
  // never more than is left until `deadline`.
  void ShutdownAsync(EngineClock::TimePoint deadline, std::vector<std::exception_ptr> failures);
  void ExecuteShutdownStepAsync(const std::string& name, Step step,
                                std::vector<std::exception_ptr>& failures,
                                EngineClock::TimePoint deadline);
  void StopEmailNotifyScheduleAsync(std::chrono::milliseconds limit);
  void StopDataCleanupScheduleAsync();
  void StopWebServerAsync();
  void MarkAbandoned() { abandoned_ = true; }
  // What is left of the budget for one wait: at most kStopLimit, never below 0.
  static std::chrono::milliseconds StepLimit(EngineClock::TimePoint deadline);
  // Logs the Error line and adds "Failed to stop <name>." with `error` nested to `failures`;
  // called from the handler that caught `error`.
  void RecordStepFailure(const std::string& name, const std::exception& error,
                         std::vector<std::exception_ptr>& failures);
  // Runs `work` on a thread of its own and waits for it at most `limit` on the engine's clock:
  // true when it ended in time (its error is rethrown), false when it still runs, left detached
  // with what it captured.
  static bool RunBounded(std::function<void()> work, std::chrono::milliseconds limit);

  const Options options_;
  const std::shared_ptr<spdlog::logger> logger_;

  // Keyed by job name, compared exactly (domains are lower case already).
  std::mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<IRuvSchedule>> registry_;

  std::mutex parts_mutex_;
  std::shared_ptr<CronScheduler> report_;
  std::shared_ptr<ICleanupScheduler> cleanup_;
  std::shared_ptr<IWebServer> web_;

  std::atomic<bool> abandoned_{false};
};

}  // namespace jobs
