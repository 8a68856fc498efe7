/*
 * Defines the process-wide state and derives the service URLs from the loaded settings at each
 * call, so a URL follows the current settings object. Missing options, settings or base address
 * all end in an empty text.
 */
#include "host/ruv_globals.h"

#include "host/logging.h"

namespace host {

std::shared_ptr<OptionHelper> RuvGlobals::Options;
std::shared_ptr<Bulkhead> RuvGlobals::BackupBulkhead;
std::atomic<int32_t> RuvGlobals::RunningJobCount{0};
std::mutex RuvGlobals::GlobalLock;

namespace {

std::string ServiceUrl(const char* path) {
  std::string base = RuvGlobals::ServiceBaseUrl();
  return base.empty() ? std::string() : base + path;
}

}  // namespace

std::string RuvGlobals::ServiceBaseUrl() {
  // The local shared pointers keep the holder and the settings alive until the text has been
  // copied.
  std::shared_ptr<OptionHelper> options = Options;
  std::shared_ptr<AppConfigs> settings = options ? options->AppOption() : nullptr;
  return settings ? settings->ServiceBaseUrl.value_or("") : std::string();
}

std::string RuvGlobals::PasswordRecoveryUrl() {
  return ServiceUrl(PasswordRecoveryPath);
}

std::string RuvGlobals::ReportSendUrl() {
  return ServiceUrl(ReportSendPath);
}

bool RuvGlobals::UpdateMaxBackupThreads() {
  if (!Options || !Options->AppOption())
    return false;
  if (BackupBulkhead && BackupBulkhead->QueueAvailableCount() > 0)
    return false;
  try {
    // The pointer is assigned only after construction succeeds, so an exception leaves the
    // previous bulkhead in place.
    BackupBulkhead = std::make_shared<Bulkhead>(Options->AppOption()->BackupThreads);
    return true;
  } catch (const std::exception& e) {
    GetLogger("SysLogger")->warn("UpdateMaxBackupThreads failed: {}", e.what());
    return false;
  }
}

}  // namespace host
