// The run after admission: its history row from creation to the final write, and the record of
// a run that failed before its tasks.
#include "backup/backup_status_name.h"
#include "backup/backuper4_user_org.h"
#include "backup/backuper4_user_team_drive.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "jobs/backup_detail_status.h"
#include "jobs/backup_job_status.h"
#include "jobs/backup_user_status.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_local_time.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_backup_job.h"
#include "jobs/write_groups.h"

namespace jobs {
namespace {

using catalogue::BackupRestoreStatus;

// Turns a stop request into the exception that ExecuteBackupAsync records as a cancelled run.
void ThrowIfRunCancelled(const std::stop_token& stop) {
  if (stop.stop_requested())
    throw host::OperationCanceledException();
}

}  // namespace

// Carries a run from its history row to the last write. Failures before the row exists go to
// RecordFailure; those after it are caught here, put into history_ and stored with the row at the
// end, so each path closes the databases.
void RuvBackupJob::ExecuteBackupAsync() {
  host::RuvGlobalsCatalogue::InitLocalFileDB();
  LogInfo("Starting backup...");
  // A run short of space is still recorded, so its catalogues are opened all the same.
  const bool enough_space = CheckDiskSpaceAsync();
  // OpenAllDB has to stand first: with the operands swapped, a lack of space would skip the
  // opening, and RecordFailure would have no catalogue to write to.
  if (!OpenAllDB() || !enough_space) {
    RecordFailure();
    CloseAllDB();
    return;
  }
  history_ = db_backup_->AddNewBackupHistory();
  started_ = EngineClock::Now();
  if (!history_ || history_->BID == 0) {
    // A row without an id cannot be updated. Dropping it lets RecordFailure try once more to
    // create one.
    history_.reset();
    last_error_ = "Failed to create a new backup job";
    RecordFailure();
    CloseAllDB();
    return;
  }
  PushStatus(static_cast<int32_t>(BackupRestoreStatus::Processing));
  // Stored at once, so that the history shows the run while it works. The calls in the handlers
  // below pass false for write, because the whole row is written after them anyway.
  UpdateJobStatusToDB(5, "", false, true);

  bool caught = false;
  try {
    RunTasksGuarded();
  } catch (const host::OperationCanceledException&) {
    caught = true;
    error_level_ = backup::ErrorLevel::Domain;
    // Still null when the cancellation came before the task stage.
    if (job_status_)
      job_status_->Clear();
    UpdateJobStatusToDB(25, "", true, false);
  } catch (const std::exception& e) {
    caught = true;
    error_level_ = backup::ErrorLevel::Domain;
    UpdateJobStatusToDB(20, e.what(), true, false);
  }
  if (caught) {
    const std::string text = history_->StatusMsg.value_or("");
    if (history_->Status == BackupRestoreStatus::Cancelled) {
      LogInfo(text);
    } else {
      // A failed run also gets a system error row. A cancelled one was asked for, so it leaves
      // only an information line in the log.
      LogError(text);
      InsertSystemError(text, domain_info_->AdminEmail.value_or(""));
    }
  }
  LogDebug("Update backup result to database");
  // Writes the whole row. The final status and message, and the error counted by
  // InsertSystemError, have so far changed only in memory, so this has to come after them.
  db_backup_->UpdateBackupHistory(*history_);
  UpdateDomainUsageInfo();
  CloseAllDB();
  PushStatus(static_cast<int32_t>(history_->Status));
  LogInfo("Backup completed: " + backup::BackupStatusName(static_cast<int32_t>(history_->Status)));
}

// Goes from the credentials through the refresh of users and shared drives to the tasks, and
// reports each failure by throwing to ExecuteBackupAsync. The stop request is checked between the
// steps, so a cancelled run does not begin the next one.
void RuvBackupJob::RunTasksGuarded() {
  InitJwtFileAsync();
  ThrowIfRunCancelled(stop_);
  {
    backup::Backuper4UserOrg directory(domain_info_, *history_, jwt_json_, stop_,
                                       EngineClock::Shared());
    const bool ok = directory.UpdateOrgAndUserAsync(*db_users_);
    // Disposed before the result is examined, so that both outcomes release it; the error text is
    // read from the object afterwards.
    directory.Dispose();
    if (!ok) {
      // A refresh that gave up on the cancellation is the cancellation, not a failed run.
      ThrowIfRunCancelled(stop_);
      throw std::runtime_error(directory.LastError().value_or("Failed"));
    }
  }
  ThrowIfRunCancelled(stop_);
  // Read only after the refresh, so that the tasks work on the user list as it was just updated.
  std::vector<catalogue::BackupUser> users = db_users_->GetAllUsers();
  {
    backup::Backuper4UserTeamDrive drives(*domain_info_, *history_, jwt_json_, stop_);
    drives.RetryClock = EngineClock::Shared();
    const bool ok = drives.UpdateTeamDriveListAsync(*db_teamdrive_, users,
                                                    domain_info_->AdminEmail.value_or(""));
    drives.Dispose();
    if (!ok) {
      ThrowIfRunCancelled(stop_);
      throw std::runtime_error("Failed to update the shared drives");
    }
  }
  ThrowIfRunCancelled(stop_);
  job_status_ = std::make_unique<BackupJobStatus>();
  BackupNowAsync(users);
  // Taken before Clear, which empties the collected entries.
  const BackupDetailStatusSnapshot result = job_status_->GetStatusResult();
  job_status_->Clear();
  history_->Status = result.Status;
  history_->StatusMsg = result.StatusMsg;
  // Bodies cut short by a stop have already reported their own results by now. This last check
  // makes the run as a whole count as cancelled, replacing the status just set.
  ThrowIfRunCancelled(stop_);
}

// Leaves a failed run in the history with last_error_ as its message. If the backup database was
// not reached, the log line is all it can do. It creates the history row itself when there is none
// yet.
void RuvBackupJob::RecordFailure() {
  LogError(last_error_);
  if (!backup_db_reached_)
    return;
  try {
    if (!history_) {
      history_ = db_backup_->AddNewBackupHistory();
      started_ = EngineClock::Now();
      if (history_ && history_->BID == 0)
        history_.reset();
    }
    if (history_) {
      history_->Status = BackupRestoreStatus::Failed;
      history_->StatusMsg = last_error_.empty() ? std::string("Failed") : last_error_;
      // For a row created just above, started_ is only moments old, so the duration is about zero.
      history_->Duration = SecondsSinceStart();
      InsertSystemError(history_->StatusMsg.value_or(""),
                        domain_info_ ? domain_info_->AdminEmail.value_or("") : std::string());
      // Has to follow InsertSystemError, which raises ErrorCount only in memory; this write stores
      // it.
      db_backup_->UpdateBackupHistory(*history_);
    }
    PushStatus(static_cast<int32_t>(BackupRestoreStatus::Failed));
  } catch (const std::exception& e) {
    // An exception ends here, so that the caller still gets to close the databases.
    host::GetLogger("SysLogger")
        ->error("Failed to record backup failure: " + std::string(e.what()));
  }
}

// Opens just the backup catalogue, which is enough for RecordFailure to write the history row and
// its error.
void RuvBackupJob::RecordTimeOut() {
  // Another's refusal is no reason to leave no trace: the run is recorded as failed.
  try {
    if (ReadDomainInfo()) {
      std::shared_ptr<host::StorageOptions> storage =
          host::RuvGlobals::Options ? host::RuvGlobals::Options->StorageOption() : nullptr;
      if (storage) {
        db_backup_ = std::make_shared<WriteGroups<catalogue::DBDomainBackup>>(
            storage->IndexDBPath, domain_, storage->EncryptPassword);
        backup_db_reached_ = db_backup_->OpenDB();
      }
    } else {
      LogError(last_error_);
    }
  } catch (const std::exception& e) {
    LogError(e.what());
  }
  // Set only now, because ReadDomainInfo may have put its own error into last_error_; that one has
  // been logged above.
  last_error_ = "Backup time out";
  RecordFailure();
  // RecordFailure returns before its status push when the database was not reached, so the push is
  // made here for that case alone.
  if (!backup_db_reached_)
    PushStatus(static_cast<int32_t>(BackupRestoreStatus::Failed));
  CloseAllDB();
}

// Sets the status and its text in history_, and in the database too if write is set. A message
// replaces the standard text. A status other than the three named here changes nothing.
void RuvBackupJob::UpdateJobStatusToDB(int32_t status, const std::string& message,
                                       bool with_duration, bool write) {
  if (!db_backup_ || !history_)
    return;
  std::string text;
  switch (static_cast<BackupRestoreStatus>(status)) {
    case BackupRestoreStatus::Processing:
      text = "Processing";
      break;
    case BackupRestoreStatus::Failed:
      text = "Failed";
      break;
    case BackupRestoreStatus::Cancelled:
      text = "User cancelled";
      break;
    default:
      return;
  }
  if (!message.empty())
    text = message;
  history_->Status = static_cast<BackupRestoreStatus>(status);
  history_->StatusMsg = text;
  if (with_duration)
    history_->Duration = SecondsSinceStart();
  if (write) {
    // Updates three columns only. A duration set above stays in memory until the whole row is
    // written.
    db_backup_->UpdateBackupHistory(history_->BID,
                                    {{"ErrorCount", history_->ErrorCount},
                                     {"StatusMsg", text},
                                     {"Status", catalogue::FieldEnum(history_->Status)}});
  }
}

// Needs history_ to exist. The error row is inserted at once, but ErrorCount changes only in
// memory, so the run row has to be stored afterwards.
void RuvBackupJob::InsertSystemError(const std::string& message, const std::string& admin_email) {
  std::vector<catalogue::BackupHistoryError> rows(1);
  catalogue::BackupHistoryError& row = rows.front();
  row.UserID = "";
  row.UserType = "system";
  row.UserEmail = admin_email;
  row.AppName = "SYSTEM";
  row.Message = message;
  row.BID = history_->BID;
  row.CreatedAt = EngineLocalNow();
  db_backup_->InsertErrorHistory(rows);
  history_->ErrorCount += 1;
}

// Whole seconds, cut off and not rounded: 61.9 seconds give 61. started_ must have been set, which
// happens where the history row is created.
int32_t RuvBackupJob::SecondsSinceStart() const {
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(EngineClock::Now() - started_).count());
}

// An exception from the status update is only logged as a warning, so a run does not fail because
// its status could not be shown.
void RuvBackupJob::PushStatus(int32_t status) const {
  try {
    EngineServices::Current().update_overview_status(domain_, status);
  } catch (const std::exception& e) {
    LogWarn("Status update failed: " + std::string(e.what()));
  }
}

}  // namespace jobs
