#pragma once
// The one rule that turns the statuses of a user's applications, or of a run's finished users and
// shared drives, into one status and its text. Statuses other than 10, 15, 20 and 25 count for
// nothing.
#include <span>
#include <string>

#include "catalogue/catalogue_enums.h"

namespace jobs {

struct BackupStatusResult {
  catalogue::BackupRestoreStatus Status = catalogue::BackupRestoreStatus::Success;
  std::string StatusMsg = "Success";
};

// None: 10 "Success"; any 25: 25 "User cancelled"; any 10: 15 "Partial success" beside a 15 or a
// 20, else 10 "Success"; any 15: 15 "Partial success"; otherwise 20 "Failed".
BackupStatusResult ApplyBackupStatusRule(std::span<const catalogue::BackupRestoreStatus> statuses);

}  // namespace jobs
