// Backup now and Cancel: commands for the job engine, which answers them on its own loop.
#include <chrono>

#include "jobs/engine_clock.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_schedule_manager.h"
#include "web/api/api_commons.h"

namespace web {
namespace {

void QueueEngineCommand(jobs::RuvMethod method, const std::string& domain) {
  jobs::ScheduleParameter job;
  job.JobType = method;
  job.SetDomain(domain);
  // The Id is the engine clock's time since the epoch in whole seconds, with the fraction cut off.
  job.Id = static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(jobs::EngineClock::Now().time_since_epoch())
          .count());
  jobs::RuvScheduleManager::PushNewJob(std::move(job));
}

}  // namespace

// The 200 means that the command was queued and the status updated, not that the backup has
// started or succeeded.
WebApiResult ApiCommons::BackupNow() {
  const std::string domain = CurrentDomain();
  QueueEngineCommand(jobs::RuvMethod::BackupRunImmediately, domain);
  jobs::EngineServices::Current().update_overview_status(domain, 0);
  return WebApiResult(200, "success");
}

// Only queues the command, so a running backup may still be working when the 200 arrives. Unlike
// BackupNow, it leaves the overview status alone.
WebApiResult ApiCommons::CancelNow() {
  QueueEngineCommand(jobs::RuvMethod::BackupCancel, CurrentDomain());
  return WebApiResult(200, "success");
}

}  // namespace web
