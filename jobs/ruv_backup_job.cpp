// Admission through the data gate and the run's log lines.
#include "jobs/ruv_backup_job.h"

#include <fmt/format.h>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "jobs/backup_detail_status.h"
#include "jobs/backup_job_status.h"
#include "jobs/backup_user_status.h"
#include "jobs/engine_clock.h"
#include "jobs/ruv_data_gate.h"

namespace jobs {
namespace {

constexpr int32_t kBackupGateRetries = 300;
constexpr std::chrono::seconds kBackupGateRetryWait{1};

}  // namespace

RuvBackupJob::RuvBackupJob(std::string domain) : domain_(std::move(domain)) {}

RuvBackupJob::~RuvBackupJob() {
  // The task bodies reach into this job: none may outlive it.
  WaitAllTasks();
}

void RuvBackupJob::ExecuteAsync(std::stop_token stop) {
  stop_ = stop;
  const std::string name = "backup:" + domain_;
  int32_t waits = 0;
  bool timed_out = false;
  // Past the tries the run is given up, yet its record is still a write to the catalogue the
  // clean-up holds: it waits for the gate like the run itself would have.
  while (!RuvDataGate::TryRegisterDataJob(name)) {
    if (waits == 0)
      LogWarn("Cleaning historical data now, backup is delayed");
    EngineClock::WaitFor(kBackupGateRetryWait, stop_);
    ++waits;
    if (stop_.stop_requested()) {
      LogError("User cancelled");
      PushStatus(static_cast<int32_t>(catalogue::BackupRestoreStatus::Cancelled));
      throw host::OperationCanceledException();
    }
    if (waits > kBackupGateRetries)
      timed_out = true;
  }
  if (timed_out) {
    try {
      RecordTimeOut();
    } catch (...) {
      RuvDataGate::UnregisterDataJob(name);
      throw;
    }
    RuvDataGate::UnregisterDataJob(name);
    return;
  }
  try {
    ExecuteBackupAsync();
  } catch (...) {
    WaitAllTasks();
    RuvDataGate::UnregisterDataJob(name);
    throw;
  }
  RuvDataGate::UnregisterDataJob(name);
}

std::string RuvBackupJob::Prefix() const {
  if (history_ && history_->BID != 0)
    return fmt::format("#B{:04d} {}: ", history_->BID, domain_);
  return domain_ + ": ";
}

void RuvBackupJob::LogError(const std::string& message) const {
  host::GetLogger("SysLogger")->error(Prefix() + message);
}
void RuvBackupJob::LogWarn(const std::string& message) const {
  host::GetLogger("SysLogger")->warn(Prefix() + message);
}
void RuvBackupJob::LogInfo(const std::string& message) const {
  host::GetLogger("SysLogger")->info(Prefix() + message);
}
void RuvBackupJob::LogDebug(const std::string& message) const {
  host::GetLogger("SysLogger")->debug(Prefix() + message);
}
void RuvBackupJob::LogTrace(const std::string& message) const {
  host::GetLogger("SysLogger")->trace(Prefix() + message);
}

}  // namespace jobs
