// The result writers, under the run's write lock: finished users go in groups into their detail
// rows and the run row (in memory and stored, by increments) in one transaction, and into their
// usage counters in another; each shared drive as it finishes; the run's byte counters.
#include <algorithm>
#include <span>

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
#include "jobs/write_groups.h"

namespace jobs {
namespace {

// Adds a finished user to the run row's sums.
void AddUserToRun(catalogue::BackupHistoryDomain& row,
                  const catalogue::BackupHistoryDetail& detail) {
  // Used both on the live run row and on an empty row that collects one group. A sum added here
  // needs its entry in UserIncrements as well, or the row in memory and the stored increments
  // drift apart.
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
  // This adds up the users' own durations, so it can exceed the elapsed time when tasks overlap. A
  // run that ends by an exception has the sum replaced by SecondsSinceStart.
  row.Duration += detail.Duration;
}

// The stored run row's increments for the users summed in `added`.
catalogue::UpdateFields UserIncrements(const catalogue::BackupHistoryDomain& added) {
  // The "+" before a name adds to the stored value instead of replacing it. Two users with 3 and 4
  // mails arrive here as "+DoneUserCount" 2 and "+MailCount" 7, whatever the stored row already
  // holds.
  return {{"+DoneUserCount", added.DoneUserCount},
          {"+CalendarCount", added.CalendarCount},
          {"+CalendarTotalSize", added.CalendarTotalSize},
          {"+ContactCount", added.ContactCount},
          {"+ContactTotalSize", added.ContactTotalSize},
          {"+DriveFileCount", added.DriveFileCount},
          {"+DriveTotalSize", added.DriveTotalSize},
          {"+MailCount", added.MailCount},
          {"+MailTotalSize", added.MailTotalSize},
          {"+TaskCount", added.TaskCount},
          {"+TaskTotalSize", added.TaskTotalSize},
          {"+ErrorCount", added.ErrorCount},
          {"+TotalCount", added.TotalCount},
          {"+TotalSize", added.TotalSize},
          {"+Duration", added.Duration}};
}

}  // namespace

// Called from the task bodies and only queues the detail, so a body does not wait for a user's
// database write. The run's own thread stores the queue in StoreFinishedUsers.
void RuvBackupJob::UpdateUserResultToDB(const catalogue::BackupHistoryDetail& detail) {
  std::lock_guard lock(results_mutex_);
  finished_users_.push_back(detail);
  // The first starts the group's age; a full group is stored at once.
  if (finished_users_.size() == 1 || finished_users_.size() == kUserGroupSize)
    results_changed_.notify_one();
}

// Runs on the run's thread, between groups in PrepareUserTasks and from FinishTasks. The queue is
// swapped out under results_mutex_ and that lock is released before write_mutex_ is taken, so
// bodies can go on queuing results during the database work.
void RuvBackupJob::StoreFinishedUsers() {
  std::vector<catalogue::BackupHistoryDetail> finished;
  {
    std::lock_guard lock(results_mutex_);
    finished.swap(finished_users_);
  }
  std::lock_guard lock(write_mutex_);
  // Groups of at most kUserGroupSize, so that no transaction keeps the file from the console
  // for long.
  for (size_t at = 0; at < finished.size(); at += kUserGroupSize) {
    // The last group takes what is left. Were kUserGroupSize 50, then 120 finished users would
    // give groups of 50, 50 and 20.
    const std::span<const catalogue::BackupHistoryDetail> group(
        finished.data() + at, std::min(kUserGroupSize, finished.size() - at));
    if (!StoreUserGroup(group)) {
      // A refused group has left nothing behind, neither stored nor in memory, so its users are
      // stored again one by one, and a single bad detail costs only its own row.
      for (const catalogue::BackupHistoryDetail& detail : group)
        StoreUserResult(detail);
    }
    AddUserUsages(group);  // the bytes are in the storage, stored detail or not
  }
}

// The caller holds write_mutex_. The details and the run row's increments stand or fall together,
// and history_ and job_status_ change only after the transaction succeeded; otherwise the retry
// through StoreUserResult would count the same users twice.
bool RuvBackupJob::StoreUserGroup(std::span<const catalogue::BackupHistoryDetail> group) {
  catalogue::BackupHistoryDomain added;
  for (const catalogue::BackupHistoryDetail& detail : group)
    AddUserToRun(added, detail);
  const bool stored = db_backup_->InGroup([&] {
    for (const catalogue::BackupHistoryDetail& detail : group) {
      if (!db_backup_->UpdateDetailHistory(detail))
        return false;
    }
    // No changed run row counts as a failure too: the details would otherwise be stored without
    // their share in the run's sums.
    return db_backup_->UpdateBackupHistory(history_->BID, UserIncrements(added)) > 0;
  });
  if (!stored)
    return false;
  for (const catalogue::BackupHistoryDetail& detail : group) {
    job_status_->Add({detail.RelatedID.value_or(""), detail.StatusMsg.value_or(""), detail.Status});
    AddUserToRun(*history_, detail);
  }
  return true;
}

// The one-by-one path after a refused group; the caller holds write_mutex_. A detail that fails
// here as well becomes a Failed entry and an error row, and its counts stay out of the run's sums.
void RuvBackupJob::StoreUserResult(const catalogue::BackupHistoryDetail& detail) {
  if (!db_backup_->UpdateDetailHistory(detail)) {
    // Taken before anything else, because CountUnstoredDetail runs further statements on the same
    // database object.
    const std::string error = db_backup_->LastErrorMsg();
    LogError(error);
    CountUnstoredDetail(detail, error);
    return;
  }
  job_status_->Add({detail.RelatedID.value_or(""), detail.StatusMsg.value_or(""), detail.Status});
  // A fresh row holds this user's figures alone. Building the increments from history_ would add
  // the totals of all earlier users to the stored row once more.
  catalogue::BackupHistoryDomain added;
  AddUserToRun(added, detail);
  AddUserToRun(*history_, detail);
  db_backup_->UpdateBackupHistory(history_->BID, UserIncrements(added));
}

// Adds each user's newly used bytes to its user record, and the same bytes to the run's counters
// that UpdateDomainUsageInfo writes at the end. The caller holds write_mutex_. user_status_ exists
// only once PrepareUserTasks has found an enabled application.
void RuvBackupJob::AddUserUsages(std::span<const catalogue::BackupHistoryDetail> group) {
  if (!user_status_)
    return;
  std::vector<std::pair<std::string, catalogue::BackupUserUsageDelta>> deltas;
  deltas.reserve(group.size());
  for (const catalogue::BackupHistoryDetail& detail : group) {
    const std::string user_id = detail.RelatedID.value_or("");
    std::optional<catalogue::BackupUserUsageDelta> delta =
        user_status_->GetUserUsageResult(user_id);
    // No application of the user reported (all cancelled or skipped): nothing was stored, and
    // the user's last backup stays the one it had.
    if (delta && !delta->LastBackup.IsMinValue())
      deltas.emplace_back(user_id, std::move(*delta));
  }
  // Every user of the run has its record, so a write that changes none has failed.
  const bool stored = db_users_->InGroup([&] {
    // The first user whose record does not change ends the group with false, and the loop below
    // then writes the deltas singly.
    for (const auto& [user_id, delta] : deltas) {
      if (db_users_->AddUsageDelta(user_id, delta) == 0)
        return false;
    }
    return true;
  });
  for (const auto& [user_id, delta] : deltas) {
    // After a refused group each delta is tried on its own, so one user's trouble does not take
    // the others' usage with it. The run's counters below grow once for each delta on either path.
    if (!stored)
      db_users_->AddUsageDelta(user_id, delta);
    db_used_added_ += delta.TotalDBUsed();
    file_used_added_ += delta.TotalFileUsed();
    total_added_ += delta.TotalDBUsed() + delta.TotalFileUsed();
  }
}

// Called from the shared drive's own task body, not from the run's thread, so it takes
// write_mutex_ itself before touching history_, job_status_ and the byte counters.
void RuvBackupJob::UpdateSharedDriveResultToDB(const catalogue::BackupHistoryDetail& detail,
                                               int64_t db_used, int64_t file_used) {
  const std::string id = detail.RelatedID.value_or("");
  std::lock_guard lock(write_mutex_);
  if (db_backup_->UpdateDetailHistory(detail)) {
    job_status_->Add({id, detail.StatusMsg.value_or(""), detail.Status});
    // The figures come from the detail's Drive fields but go into the run's TeamDrive sums, which
    // keeps shared drives apart from the users' own drives. The common totals take both.
    catalogue::BackupHistoryDomain& row = *history_;
    row.DoneTeamDriveCount += 1;
    row.TeamDriveFileCount += detail.DriveFileCount;
    row.TeamDriveTotalSize += detail.DriveTotalSize;
    row.ErrorCount += detail.ErrorCount;
    row.TotalCount += detail.TotalCount();
    row.TotalSize += detail.TotalSize();
    row.Duration += detail.Duration;
    // These increments mirror the additions just made in memory; a sum changed in one place has to
    // change in the other.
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
  // The usage is added whether or not the detail was stored, since the bytes are there either way.
  // LastBackup has no "+" and is therefore replaced, and the row is found by its TeamDriveId.
  db_teamdrive_->UpdateEx("BackupSharedDrive", id,
                          {{"+DBUsed", db_used},
                           {"+FileUsed", file_used},
                           {"+TotalUsed", db_used + file_used},
                           {"LastBackup", EngineLocalNow()}},
                          "TeamDriveId");
  // These counters are kept per run and reach the domain's record only in UpdateDomainUsageInfo.
  // With 200 bytes in the database and 1000 in files, the total grows by 1200.
  db_used_added_ += db_used;
  file_used_added_ += file_used;
  total_added_ += db_used + file_used;
}

// For callers that do not hold write_mutex_, such as StartUserGroup and RunSharedDriveTask. Code
// already under that lock calls CountUnstoredDetail directly.
void RuvBackupJob::RecordUnstoredDetail(const catalogue::BackupHistoryDetail& detail,
                                        const std::string& message) {
  std::lock_guard lock(write_mutex_);
  CountUnstoredDetail(detail, message);
}

// Needs write_mutex_ held. The Failed entry in job_status_ makes the loss part of the run's
// result, and the error row keeps the reason where the detail row is missing.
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
  // A user's detail covers several applications, so its loss is filed under SYSTEM; a shared drive
  // has an application of its own.
  row.AppName = google::GoogleAppName(shared_drive ? google::GOOGLE_APP::SHAREDDRIVES
                                                   : google::GOOGLE_APP::SYSTEM);
  row.Message = text;
  // ErrorCount rises by what was really inserted, so it does not count an error row that the
  // database refused as well.
  const int32_t inserted = db_backup_->InsertErrorHistory(rows);
  // A finished shared drive counts as done, as it would with its row.
  history_->DoneTeamDriveCount += shared_drive ? 1 : 0;
  history_->ErrorCount += inserted;
  db_backup_->UpdateBackupHistory(
      history_->BID, {{"+DoneTeamDriveCount", shared_drive ? 1 : 0}, {"+ErrorCount", inserted}});
}

// Adds the run's bytes to the domain's record in the index database and then brings the cached
// domain info into line. It reads the counters without write_mutex_, which relies on FinishTasks
// having waited for the task bodies. Database failures and exceptions in the update are logged and
// give false if nothing was updated.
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
    // Sent as increments, so usage that others wrote to the domain's record in the meantime is
    // kept.
    updated = domains.UpdateDomain(domain_info_->UID, {{"+FileUsed", file_used_added_},
                                                       {"+DBUsed", db_used_added_},
                                                       {"+TotalUsed", total_added_}}) > 0;
    if (updated) {
      // The cache takes the totals read back from the database rather than adding the run's bytes
      // itself, so both show the same figures. Only the three usage fields are copied; the other
      // cached fields keep their values.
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
  // Reached after success and after a caught exception alike; only the early return above closes
  // the database for itself.
  domains.CloseDB();
  return updated;
}

}  // namespace jobs
