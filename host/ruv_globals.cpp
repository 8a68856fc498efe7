#include "host/ruv_globals.h"

#include "host/logging.h"

namespace host {

std::shared_ptr<OptionHelper> RuvGlobals::Options;
std::shared_ptr<Bulkhead> RuvGlobals::BackupBulkhead;
std::atomic<int32_t> RuvGlobals::RunningJobCount{0};
std::mutex RuvGlobals::GlobalLock;

bool RuvGlobals::UpdateMaxBackupThreads() {
  if (!Options || !Options->AppOption())
    return false;
  if (BackupBulkhead && BackupBulkhead->QueueAvailableCount() > 0)
    return false;
  try {
    BackupBulkhead = std::make_shared<Bulkhead>(Options->AppOption()->BackupThreads);
    return true;
  } catch (const std::exception& e) {
    GetLogger("SysLogger")->warn("UpdateMaxBackupThreads failed: {}", e.what());
    return false;
  }
}

}  // namespace host
