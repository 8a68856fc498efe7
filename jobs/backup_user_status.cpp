#include "jobs/backup_user_status.h"

#include <chrono>

#include "jobs/engine_local_time.h"

namespace jobs {
void BackupUserStatus::InitBackupUser(const catalogue::BackupUser& user) {
  std::lock_guard lock(mutex_);
  deltas_[user.UserID.value_or(std::string())] = catalogue::BackupUserUsageDelta();
}

void BackupUserStatus::UpdateUserAppResult(const std::string& user_id, google::GOOGLE_APP app,
                                           const backup::BackuperUsage& task) {
  const int64_t file_used = task.FileUsed.load();
  const int64_t db_used = task.DBUsed;
  std::lock_guard lock(mutex_);
  auto found = deltas_.find(user_id);
  if (found == deltas_.end())
    return;
  catalogue::BackupUserUsageDelta& delta = found->second;
  switch (app) {
    case google::GOOGLE_APP::CALENDARS:
      delta.CalendarFileUsed = file_used;
      delta.CalendarDBUsed = db_used;
      break;
    case google::GOOGLE_APP::CONTACTS:
      delta.ContactFileUsed = file_used;
      delta.ContactDBUsed = db_used;
      break;
    case google::GOOGLE_APP::DRIVES:
      delta.DriveFileUsed = file_used;
      delta.DriveDBUsed = db_used;
      break;
    case google::GOOGLE_APP::GMAIL:
      delta.GmailFileUsed = file_used;
      delta.GmailDBUsed = db_used;
      break;
    case google::GOOGLE_APP::TASKS:
      delta.TasksFileUsed = file_used;
      delta.TasksDBUsed = db_used;
      break;
    default:
      break;
  }
  delta.LastBackup = EngineLocalNow();
}

std::optional<catalogue::BackupUserUsageDelta> BackupUserStatus::GetUserUsageResult(
    const std::string& user_id) const {
  std::lock_guard lock(mutex_);
  auto found = deltas_.find(user_id);
  if (found == deltas_.end())
    return std::nullopt;
  return found->second;
}

}  // namespace jobs
