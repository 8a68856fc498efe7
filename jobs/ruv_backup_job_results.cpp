// The result writers: each finished user or shared drive goes into its detail row, the run row
// (in memory and stored, by increments), the usage counters and the run's byte counters, one at
// a time under the run's write lock.
#include <fmt/format.h>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "jobs/backup_job_status.h"
#include "jobs/backup_user_status.h"
#include "jobs/engine_local_time.h"
#include "jobs/ruv_backup_job.h"

namespace jobs {
void RuvBackupJob::UpdateUserResultToDB(const catalogue::BackupHistoryDetail& detail) {
  const std::string user_id = detail.RelatedID.value_or("");
  std::lock_guard lock(write_mutex_);
  if (!db_backup_->UpdateDetailHistory(detail)) {
    const std::string error = db_backup_->LastErrorMsg();
    LogError(error);
    CountUnstoredDetail(detail, error);
    AddUserUsage(user_id);  // the bytes are in the storage all the same
    return;
  }
  job_status_->Add({user_id, detail.StatusMsg.value_or(""), detail.Status});
  catalogue::BackupHistoryDomain& row = *history_;
  row.DoneUserCount += 1;
  row.CalendarCount += detail.CalendarCount;
  row.CalendarTotalSize += detail.CalendarTotalSize;
  row.ContactCount += detail.ContactCount;
  row.ContactTotalSize += detail.ContactTotalSize;
  row.DriveFileCount += detail.DriveFileCount;
  row.DriveTotalSize += detail.DriveTotalSize;
  row.MailCount += detail.MailCount;
  row.MailTotalSize += detail.MailTotalSize;
  row.TaskCount += detail.TaskCount;
  row.TaskTotalSize += detail.TaskTotalSize;
  row.ErrorCount += detail.ErrorCount;
  row.TotalCount += detail.TotalCount();
  row.TotalSize += detail.TotalSize();
  row.Duration += detail.Duration;
  db_backup_->UpdateBackupHistory(row.BID, {{"+DoneUserCount", 1},
                                            {"+CalendarCount", detail.CalendarCount},
                                            {"+CalendarTotalSize", detail.CalendarTotalSize},
                                            {"+ContactCount", detail.ContactCount},
                                            {"+ContactTotalSize", detail.ContactTotalSize},
                                            {"+DriveFileCount", detail.DriveFileCount},
                                            {"+DriveTotalSize", detail.DriveTotalSize},
                                            {"+MailCount", detail.MailCount},
                                            {"+MailTotalSize", detail.MailTotalSize},
                                            {"+TaskCount", detail.TaskCount},
                                            {"+TaskTotalSize", detail.TaskTotalSize},
                                            {"+ErrorCount", detail.ErrorCount},
                                            {"+TotalCount", detail.TotalCount()},
                                            {"+TotalSize", detail.TotalSize()},
                                            {"+Duration", detail.Duration}});
  AddUserUsage(user_id);
}

void RuvBackupJob::AddUserUsage(const std::string& user_id) {
  if (!user_status_)
    return;
  std::optional<catalogue::BackupUserUsageDelta> delta = user_status_->GetUserUsageResult(user_id);
  if (!delta)
    return;
  db_users_->AddUsageDelta(user_id, *delta);
  db_used_added_ += delta->TotalDBUsed();
  file_used_added_ += delta->TotalFileUsed();
  total_added_ += delta->TotalDBUsed() + delta->TotalFileUsed();
}

void RuvBackupJob::UpdateSharedDriveResultToDB(const catalogue::BackupHistoryDetail& detail,
                                               int64_t db_used, int64_t file_used) {
  const std::string id = detail.RelatedID.value_or("");
  std::lock_guard lock(write_mutex_);
  if (db_backup_->UpdateDetailHistory(detail)) {
    job_status_->Add({id, detail.StatusMsg.value_or(""), detail.Status});
    catalogue::BackupHistoryDomain& row = *history_;
    row.DoneTeamDriveCount += 1;
    row.TeamDriveFileCount += detail.DriveFileCount;
    row.TeamDriveTotalSize += detail.DriveTotalSize;
    row.ErrorCount += detail.ErrorCount;
    row.TotalCount += detail.TotalCount();
    row.TotalSize += detail.TotalSize();
    row.Duration += detail.Duration;
    db_backup_->UpdateBackupHistory(row.BID, {{"+DoneTeamDriveCount", 1},
                                              {"+TeamDriveFileCount", detail.DriveFileCount},
                                              {"+TeamDriveTotalSize", detail.DriveTotalSize},
                                              {"+ErrorCount", detail.ErrorCount},
                                              {"+TotalCount", detail.TotalCount()},
                                              {"+TotalSize", detail.TotalSize()},
                                              {"+Duration", detail.Duration}});
  } else {
    const std::string error = db_backup_->LastErrorMsg();
    LogError(error);
    CountUnstoredDetail(detail, error);
  }
  db_teamdrive_->UpdateEx("BackupSharedDrive", id,
                          {{"+DBUsed", db_used},
                           {"+FileUsed", file_used},
                           {"+TotalUsed", db_used + file_used},
                           {"LastBackup", EngineLocalNow()}},
                          "TeamDriveId");
  db_used_added_ += db_used;
  file_used_added_ += file_used;
  total_added_ += db_used + file_used;
}

void RuvBackupJob::RecordUnstoredDetail(const catalogue::BackupHistoryDetail& detail,
                                        const std::string& message) {
  std::lock_guard lock(write_mutex_);
  CountUnstoredDetail(detail, message);
}

void RuvBackupJob::CountUnstoredDetail(const catalogue::BackupHistoryDetail& detail,
                                       const std::string& message) {
  const bool shared_drive = detail.RelatedType == catalogue::BackupRelatedType::TeamDrive;
  const std::string text = "Backup detail could not be saved: " + message;
  job_status_->Add({detail.RelatedID.value_or(""), text, catalogue::BackupRestoreStatus::Failed});
  std::vector<catalogue::BackupHistoryError> rows(1);
  catalogue::BackupHistoryError& row = rows.front();
  row.CreatedAt = EngineLocalNow();
  row.BID = history_->BID;
  row.UserID = detail.RelatedID.value_or("");
  row.UserType = "user";
  row.UserEmail = detail.UserEmail.value_or("");
  row.AppName = google::GoogleAppName(shared_drive ? google::GOOGLE_APP::SHAREDDRIVES
                                                   : google::GOOGLE_APP::SYSTEM);
  row.Message = text;
  const int32_t inserted = db_backup_->InsertErrorHistory(rows);
  // A finished shared drive counts as done, as it would with its row.
  history_->DoneTeamDriveCount += shared_drive ? 1 : 0;
  history_->ErrorCount += inserted;
  db_backup_->UpdateBackupHistory(
      history_->BID, {{"+DoneTeamDriveCount", shared_drive ? 1 : 0}, {"+ErrorCount", inserted}});
}

bool RuvBackupJob::UpdateDomainUsageInfo() {
  std::shared_ptr<host::StorageOptions> storage = host::RuvGlobals::Options->StorageOption();
  catalogue::DBDomains domains(storage->IndexDBPath, storage->EncryptPassword);
  bool updated = false;
  try {
    if (!domains.OpenDB()) {
      LogError("Update domain usage failed: " + domains.LastErrorMsg());
      domains.CloseDB();
      return false;
    }
    updated = domains.UpdateDomain(domain_info_->UID, {{"+FileUsed", file_used_added_},
                                                       {"+DBUsed", db_used_added_},
                                                       {"+TotalUsed", total_added_}}) > 0;
    if (updated) {
      if (std::optional<catalogue::DomainInfo> stored = domains.GetDomainInfo(domain_)) {
        host::RuvGlobalsCatalogue::UpdateDomainInfoFields(domain_,
                                                          [&stored](catalogue::DomainInfo& cached) {
                                                            cached.TotalUsed = stored->TotalUsed;
                                                            cached.FileUsed = stored->FileUsed;
                                                            cached.DBUsed = stored->DBUsed;
                                                          });
      }
    }
    LogDebug(fmt::format(
        "Update domain storage usage: {} (DB added: {}, Files added: {}, Total added: {})",
        updated ? "True" : "False", db_used_added_, file_used_added_, total_added_));
  } catch (const std::exception& e) {
    LogError("Update domain usage failed: " + std::string(e.what()));
    LogTrace("UpdateDomainUsageInfo: " + host::RuvUtilities::ToLogSummary(domain_info_));
  }
  domains.CloseDB();
  return updated;
}

}  // namespace jobs
