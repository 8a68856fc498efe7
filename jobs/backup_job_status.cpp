#include "jobs/backup_job_status.h"

#include <vector>

#include "jobs/backup_status_rule.h"

namespace jobs {

void BackupJobStatus::Add(BackupDetailStatusSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  std::string key = snapshot.RelatedID;
  snapshots_.try_emplace(std::move(key), std::move(snapshot));
}

BackupDetailStatusSnapshot BackupJobStatus::GetStatusResult() const {
  std::vector<catalogue::BackupRestoreStatus> statuses;
  {
    std::lock_guard lock(mutex_);
    statuses.reserve(snapshots_.size());
    for (const auto& [id, snapshot] : snapshots_)
      statuses.push_back(snapshot.Status);
  }
  BackupStatusResult result = ApplyBackupStatusRule(statuses);
  return {std::string(), std::move(result.StatusMsg), result.Status};
}

void BackupJobStatus::Clear() {
  std::lock_guard lock(mutex_);
  snapshots_.clear();
}

}  // namespace jobs
