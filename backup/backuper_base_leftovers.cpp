// The task's first step: what its earlier, killed runs left in the storage and in its catalogue
// folder. Only this task writes under its folders while it runs, so every leftover there is a
// dead one.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "backup/backuper_base.h"
#include "backup/snapshot_files.h"
#include "catalogue/catalogue_paths.h"
#include "catalogue/db_user_base.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "storage/i_storage_provider.h"
#include "storage/upload_temporary_name.h"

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

namespace {

// An engine log whose snapshot file is gone: no engine can open it, no run can use it.
bool IsOrphanSnapshotLog(const std::filesystem::path& path) {
  constexpr std::string_view kLogSuffix = "-log.db9";
  const std::string name = path.filename().string();
  if (!name.ends_with(kLogSuffix))
    return false;
  const std::string file = name.substr(0, name.size() - kLogSuffix.size()) + ".db9";
  std::error_code error;
  return SnapshotFileNumber(file) != 0 &&
         !std::filesystem::exists(path.parent_path() / file, error);
}

// A stored copy of a catalogue file fetched by a run killed before it moved the copy in place.
bool IsCatalogueDownload(const std::filesystem::path& path) {
  return path.filename().string().find(".db9.download-") != std::string::npos;
}

}  // namespace

void BackuperBase::DeleteCatalogueLeftovers() {
  namespace fs = std::filesystem;
  if (IndexDBPath.empty())
    return;
  const fs::path folder = fs::path(IndexDBPath) / StoragePrefix();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error))
      continue;
    // Half-written sync-state files ("drives.cfg.<32 hex>.tmp"), lone snapshot logs and
    // catalogue copies fetched from storage but never moved in place.
    if (storage::UploadTemporaryName::Matches(it->path().filename().string()) ||
        IsOrphanSnapshotLog(it->path()) || IsCatalogueDownload(it->path())) {
      LogDebug("Deleting a leftover of an interrupted run: " + it->path().filename().string());
      DeleteFileAsync(it->path().string());
    }
  }
}

void BackuperBase::DeleteLeftoversAsync() {
  try {
    DeleteCatalogueLeftovers();
  } catch (const std::exception& e) {
    LogWarn(std::string("Failed to remove leftovers of interrupted runs: ") + e.what());
  }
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
