#pragma once
// The usage a run adds to each of its users, filled in as the users' application tasks report.
// Thread-safe: one monitor around every operation.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "backup/backuper_usage.h"
#include "catalogue/backup_user.h"
#include "catalogue/backup_user_usage.h"
#include "google/google_app.h"

namespace jobs {

class BackupUserStatus {
 public:
  // An empty delta for the user (replacing one held before).
  void InitBackupUser(const catalogue::BackupUser& user);
  // Sets the application's file and catalogue bytes from the task and LastBackup to now (local
  // time on the engine's clock); nothing for an unknown user or an application without usage
  // fields.
  void UpdateUserAppResult(const std::string& user_id, google::GOOGLE_APP app,
                           const backup::BackuperUsage& task);
  std::optional<catalogue::BackupUserUsageDelta> GetUserUsageResult(
      const std::string& user_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, catalogue::BackupUserUsageDelta> deltas_;
};

}  // namespace jobs
