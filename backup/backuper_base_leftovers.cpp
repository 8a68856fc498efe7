// The task's first step: what uploads of its earlier, killed runs left in the storage. Only this
// task writes under its folder while it runs, so every leftover there is a dead one.
#include "backup/backuper_base.h"
#include "catalogue/catalogue_paths.h"
#include "catalogue/db_user_base.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "storage/i_storage_provider.h"

namespace backup {

std::string BackuperBase::StoragePrefix() const {
  const std::string domain = catalogue::CataloguePaths::CheckedDomain(TaskInfo.DomainName);
  if (TaskInfo.App == google::GOOGLE_APP::SHAREDDRIVES) {
    return catalogue::CataloguePaths::Join(
        {domain, "teamdrives", catalogue::CataloguePaths::CheckedId(TaskInfo.UserId, "driveId")});
  }
  return catalogue::CataloguePaths::Join(
      {domain, catalogue::CataloguePaths::CheckedId(TaskInfo.UserId, "userId"),
       catalogue::AppFolderName(TaskInfo.App)});
}

void BackuperBase::DeleteUploadLeftoversAsync() {
  if (!Storage)
    return;
  try {
    const std::string prefix = StoragePrefix();
    const int64_t removed = Storage->DeleteUploadLeftoversAsync(
        host::RuvGlobals::StorageContainerName, prefix, std::nullopt, CancelToken);
    if (removed > 0) {
      LogInfo("Removed " + std::to_string(removed) + " leftovers of interrupted uploads under " +
              prefix);
    }
  } catch (const host::OperationCanceledException&) {
    throw;
  } catch (const std::exception& e) {
    // They take space only; the backup goes on, and the next run or the clean-up tries again.
    LogWarn(std::string("Failed to remove leftovers of interrupted uploads: ") + e.what());
  }
}

}  // namespace backup
