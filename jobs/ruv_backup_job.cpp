#include "jobs/ruv_backup_job.h"

namespace jobs {

RuvBackupJob::RuvBackupJob(std::string domain) : domain_(std::move(domain)) {}

RuvBackupJob::~RuvBackupJob() = default;

void RuvBackupJob::ExecuteAsync(std::stop_token) {}

}  // namespace jobs
