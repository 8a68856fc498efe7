#pragma once
// The job engine for the life of the process: loads the settings, removes stray domain folders,
// starts the report schedule, the clean-up scheduler and the web server, runs the one command
// loop over the per-domain schedules, and shuts it all down in a fixed order when the host asks
// or a part ends by itself.
//
// ExecuteAsync runs once per object. Every wait for a part to stop is bounded (30 s each, the
// whole shut-down within kShutdownBudget on jobs::EngineClock), so ExecuteAsync returns in time
// even when a part ignores cancellation; such a part is then left running and referenced, and
// the manager, once destroyed, keeps what it holds alive for the rest of the process instead of
// waiting for it.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "host/background_service.h"
#include "jobs/i_ruv_schedule.h"
#include "jobs/schedule_parameter.h"

namespace jobs {

class RuvScheduleManager : public host::BackgroundJobEngine {
 public:
  using ScheduleFactory = std::function<std::unique_ptr<IRuvSchedule>(const ScheduleParameter&)>;

  struct Options {
    // Empty: appsettings.json beside the executable.
    std::string settings_path;
    // Empty: RuvBackupSchedule and RuvRestoreSchedule.
    ScheduleFactory create_backup_schedule;
    ScheduleFactory create_restore_schedule;
  };

  // Below systemd's stop timeout of 60 s; the 30 s bounds of the single waits draw on it.
  static constexpr std::chrono::seconds kShutdownBudget{50};
  static constexpr std::chrono::seconds kStopLimit{30};

  explicit RuvScheduleManager(Options options = {});
  ~RuvScheduleManager() override;
  RuvScheduleManager(const RuvScheduleManager&) = delete;
  RuvScheduleManager& operator=(const RuvScheduleManager&) = delete;

  // Returns normally after `stop`; throws when a part ended by itself, a part could not start or
  // the shut-down failed ("Failed to stop all RarOzurid background tasks.").
  void ExecuteAsync(std::stop_token stop) override;

  // The command loop alone, with its start-up pass first; returns when `stop` is requested and
  // throws what escapes the start-up pass. It reads the settings RuvGlobals holds. ExecuteAsync
  // runs it; call it directly only on a manager whose ExecuteAsync does not run.
  void JobProcessAsync(std::stop_token stop);

  // Queues a command from any thread (jobs::CommandQueue::PushNewJob).
  static void PushNewJob(ScheduleParameter job);
  // True when the settings are loaded and setup has finished (IsInit).
  static bool IsSystemInitialized();

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jobs
