#include "jobs/backup_status_rule.h"

#include <algorithm>

namespace jobs {

BackupStatusResult ApplyBackupStatusRule(std::span<const catalogue::BackupRestoreStatus> statuses) {
  using catalogue::BackupRestoreStatus;
  auto any = [&](BackupRestoreStatus status) {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
  };
  if (statuses.empty())
    return {BackupRestoreStatus::Success, "Success"};
  if (any(BackupRestoreStatus::Cancelled))
    return {BackupRestoreStatus::Cancelled, "User cancelled"};
  const bool with_errors =
      any(BackupRestoreStatus::FinishedWithErrors) || any(BackupRestoreStatus::Failed);
  if (any(BackupRestoreStatus::Success)) {
    if (with_errors)
      return {BackupRestoreStatus::FinishedWithErrors, "Partial success"};
    return {BackupRestoreStatus::Success, "Success"};
  }
  if (any(BackupRestoreStatus::FinishedWithErrors))
    return {BackupRestoreStatus::FinishedWithErrors, "Partial success"};
  return {BackupRestoreStatus::Failed, "Failed"};
}

}  // namespace jobs
