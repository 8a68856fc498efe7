#pragma once
// Where a restore task writes, read from the catalogue and checked before any Google call: the
// source must be the domain of the queue that runs the task, the target domain one this server
// holds, the target exactly one user or one shared drive that exists there and is not deleted,
// and only Drive items go to a shared drive.
#include <functional>
#include <optional>
#include <string>

#include "catalogue/backup_shared_drive.h"
#include "catalogue/backup_user.h"
#include "catalogue/domain_info.h"
#include "catalogue/restore_job_domain.h"

namespace restore {

struct RestoreTarget {
  catalogue::DomainInfo Domain;
  std::optional<catalogue::BackupUser> User;
  std::optional<catalogue::BackupSharedDrive> Drive;
};

// Throws std::runtime_error with the reason. `trace` receives the step lines.
RestoreTarget ReadRestoreTarget(const std::string& queue_domain,
                                const catalogue::RestoreJobDomain& task,
                                const std::function<void(const std::string&)>& trace);

}  // namespace restore
