#pragma once
// The restorer of a task's application, for the target the task was checked against: the
// application decides where the items come from, the target where they go.
#include <memory>

#include "catalogue/db_domain_restore.h"
#include "catalogue/restore_job_domain.h"
#include "restore/restore_base.h"
#include "restore/restore_target.h"

namespace restore {

// None for an application without a restorer. The constructors read the service-account key
// and build the Google client, so their failures (a lost key file) reach the caller.
std::unique_ptr<RestoreBase> MakeRestorer(catalogue::DBDomainRestore& db,
                                          const RestoreTarget& target,
                                          catalogue::RestoreJobDomain& task);

}  // namespace restore
