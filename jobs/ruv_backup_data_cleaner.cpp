// The cleaner object: its counters, its log lines and the release of its storage provider.
#include "jobs/ruv_backup_data_cleaner.h"

#include <stdexcept>
#include <utility>

#include "catalogue/retention_policy.h"
#include "host/logging.h"

namespace jobs {

namespace {

// The logger is looked up on the first call only, and C++ runs that initialisation once even when
// several threads arrive together.
spdlog::logger& SysLog() {
  static const std::shared_ptr<spdlog::logger> logger = host::GetLogger("SysLogger");
  return *logger;
}

}  // namespace

RuvBackupDataCleaner::RuvBackupDataCleaner(std::string domain, catalogue::DomainInfo domain_info)
    : domain_(std::move(domain)), domain_info_(std::move(domain_info)) {
  // Tests the member, because the parameter has been moved from by now and may be empty whatever
  // was passed.
  if (domain_.empty())
    throw std::invalid_argument("domain");
  LogInfo("Initializing enhanced data cleaner for domain: " + domain_ +
          ", Retention policy: " + catalogue::RetentionPolicy::Describe(domain_info_.Retentions));
}

RuvBackupDataCleaner::~RuvBackupDataCleaner() {
  Dispose();
}

// The counters are plain members read without a lock, so read them once the run has ended.
int32_t RuvBackupDataCleaner::RecordsDeleted() const {
  return records_deleted_;
}
int32_t RuvBackupDataCleaner::SnapshotFilesDeleted() const {
  return snapshot_files_deleted_;
}
int64_t RuvBackupDataCleaner::DatabaseBytesFreed() const {
  return database_bytes_freed_;
}
int64_t RuvBackupDataCleaner::StorageBytesFreed() const {
  return storage_bytes_freed_;
}
int64_t RuvBackupDataCleaner::DomainDbUsageReduction() const {
  return domain_db_usage_reduction_;
}
int64_t RuvBackupDataCleaner::DomainFileUsageReduction() const {
  return domain_file_usage_reduction_;
}
bool RuvBackupDataCleaner::HasFailedScope() const {
  return has_failed_scope_;
}

void RuvBackupDataCleaner::Dispose() {
  if (disposed_)
    return;
  // Set before the release, so a later call, including the destructor's, returns at once even if
  // the release failed.
  disposed_ = true;
  if (storage_)
    DisposeStorage();
}

void RuvBackupDataCleaner::DisposeStorage() {
  // Needs a non-null storage_. The local takes over the reference, so the member is already empty
  // while the provider shuts down.
  std::shared_ptr<storage::IStorageProvider> provider = std::move(storage_);
  storage_.reset();
  // The destructor also comes through here, and an exception leaving it would end the process, so
  // a failure becomes a warning.
  try {
    provider->Dispose();
    LogDebug("Storage provider disposed");
  } catch (const std::exception& e) {
    LogWarn(std::string("Failed to dispose storage provider: ") + e.what());
  }
}

// The text is an argument, not the format string, so braces in a path or message print unchanged.
void RuvBackupDataCleaner::LogError(const std::string& text) const {
  SysLog().error("[DataCleaner] {}: {}", domain_, text);
}

void RuvBackupDataCleaner::LogErrorWithTrace(const std::string& text,
                                             const std::exception& error) const {
  LogError(text);
  // The exception's own text appears only when trace level is enabled.
  SysLog().trace("[DataCleaner] {}: {}", domain_, host::ErrorText(error));
}

void RuvBackupDataCleaner::LogWarn(const std::string& text) const {
  SysLog().warn("[DataCleaner] {}: {}", domain_, text);
}

void RuvBackupDataCleaner::LogInfo(const std::string& text) const {
  SysLog().info("[DataCleaner] {}: {}", domain_, text);
}

void RuvBackupDataCleaner::LogDebug(const std::string& text) const {
  SysLog().debug("[DataCleaner] {}: {}", domain_, text);
}

// Callers build the text before spdlog checks the level, so it costs time even with trace off.
void RuvBackupDataCleaner::LogTrace(const std::string& text) const {
  SysLog().trace("[DataCleaner] {}: {}", domain_, text);
}

}  // namespace jobs
