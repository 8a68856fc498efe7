// The shared-drive sync: the listing, its comparison with the cloned snapshot, the deletion of
// the rows of items that left the drive, and the transfers in the task's own window.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "backup/drive_content_sync.h"
#include "backup/drive_shortcut_target.h"
#include "backup/task4_shared_drive.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_snapshot.h"
#include "google/google_api_exception.h"
#include "google/google_drive_api.h"
#include "google/media_downloader.h"
#include "host/http_client.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "records/drive_file.h"
#include "storage/platform_errors.h"

namespace backup {
namespace {

// The listed parents, one each; the drive's own id for an item without parents.
std::set<std::string> SharedDriveListedParents(const records::DriveFile& file,
                                               const std::string& drive_id) {
  std::set<std::string> parents;
  if (file.Parents)
    parents.insert(file.Parents->begin(), file.Parents->end());
  if (parents.empty())
    parents.insert(drive_id);
  return parents;
}

int32_t SharedDriveBackupThreads() {
  auto app = host::RuvGlobals::Options ? host::RuvGlobals::Options->AppOption() : nullptr;
  return std::max(app ? app->BackupThreads : 1, 1);
}

}  // namespace

bool Task4SharedDrive::SyncFromGoogleAsync() {
  LogInfo("Backing up Shared Drive...");
  int32_t outcome = 20;
  try {
    SyncFilesFromTeamDriveAsync();
    outcome = Status();
  } catch (const std::exception& e) {
    bool cancelled = CancelToken.stop_requested() &&
                     (dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr ||
                      google::IsInterruptedRequest(e, CancelToken));
    if (cancelled) {
      PushErrorHistoryItem("User cancelled", ErrorLevel::Domain);
      outcome = 25;
    } else if (RecordDailyQuotaSpent(e)) {
      LogTrace(google::FullErrorText(e));
    } else {
      if (dynamic_cast<const host::HttpException*>(&e) != nullptr)
        PushErrorHistoryItem(std::string("Network error: ") + e.what(), ErrorLevel::All);
      else if (dynamic_cast<const google::TokenResponseException*>(&e) != nullptr)
        PushErrorHistoryItem(std::string("Authentication error: ") + e.what(), ErrorLevel::Domain);
      else if (dynamic_cast<const google::GoogleApiException*>(&e) != nullptr)
        PushErrorHistoryItem(std::string("Google API error: ") + e.what(), ErrorLevel::Task);
      else if (dynamic_cast<const storage::AccessDeniedError*>(&e) != nullptr)
        PushErrorHistoryItem(std::string("Access denied: ") + e.what(), ErrorLevel::Domain);
      else
        PushErrorHistoryItem(std::string("Unexpected error: ") + e.what(), ErrorLevel::Task);
      LogTrace(google::FullErrorText(e));
    }
  }
  UpdateHistoryStatus(outcome);
  return Status() == 10 || Status() == 15;
}

bool Task4SharedDrive::SyncFilesFromTeamDriveAsync() {
  const std::string& drive_id = TaskInfo.UserId;
  std::vector<records::DriveFile> listing =
      DriveApi->GetSharedDriveFilesAsync(drive_id, CancelToken);
  listed_versions_ = ListedVersions(listing, 1);
  std::erase_if(listing,
                [this](const records::DriveFile& file) { return IsRemovedFromListing(file); });
  ThrowIfCancelled();
  PlaceUnseenParents(listing);

  // Each item once, even when the listing or the rows name it several times.
  std::vector<records::DriveFile> collected;
  std::unordered_set<std::string> collected_ids;
  auto collect = [&](const records::DriveFile& file) {
    if (collected_ids.insert(file.Id.value_or(std::string())).second)
      collected.push_back(file);
  };
  if (PreviousSnapshotId == 0) {
    for (const records::DriveFile& file : listing)
      collect(file);
  } else {
    std::vector<catalogue::BackupFileSnapshot> rows = SnapshotDb->GetAllFiles();
    std::unordered_map<std::string, const records::DriveFile*> listed;
    for (const records::DriveFile& file : listing)
      listed.emplace(file.Id.value_or(std::string()), &file);
    std::unordered_map<std::string, std::set<std::string>> row_parents;
    for (const auto& row : rows)
      row_parents[row.FileId.value_or(std::string())].insert(row.FolderId.value_or(std::string()));
    for (const records::DriveFile& file : listing) {
      if (!row_parents.contains(file.Id.value_or(std::string())))
        collect(file);
    }
    ThrowIfCancelled();
    std::unordered_map<std::string, std::vector<int32_t>> rows_by_folder;
    for (const auto& row : rows)
      rows_by_folder[row.FolderId.value_or(std::string())].push_back(row.UID);
    std::set<int32_t> doomed;
    for (const auto& row : rows) {
      const std::string id = row.FileId.value_or(std::string());
      auto found = listed.find(id);
      if (found == listed.end()) {
        doomed.insert(row.UID);
        if (row.IsFolder) {
          auto children = rows_by_folder.find(id);
          if (children != rows_by_folder.end())
            doomed.insert(children->second.begin(), children->second.end());
        }
        continue;
      }
      const records::DriveFile& file = *found->second;
      if (file.Version && row.Version < *file.Version)
        collect(file);
      else if (row_parents[id] != SharedDriveListedParents(file, drive_id))
        collect(file);  // placed elsewhere: its rows are rewritten
    }
    LogDebug("Remove deleted file(s) & foler(s)");
    if (!doomed.empty()) {
      int32_t deleted = 0;
      {
        std::lock_guard lock(catalogue_mutex_);
        deleted =
            SnapshotDb->BatchDeleteFileByIDs(std::vector<int32_t>(doomed.begin(), doomed.end()));
      }
      LogInfo(std::to_string(deleted) + " file(s) deleted");
      if (deleted == 0) {
        // The snapshot would still list items that left the drive.
        PushErrorHistoryItem("Remove deleted file(s) & folder(s) failed: " +
                                 std::to_string(doomed.size()) + " row(s) kept",
                             ErrorLevel::Task);
        UpdateHistoryStatus(catalogue::BackupRestoreStatus::Failed);
        return false;
      }
      SnapshotChangeCount += deleted;
      ItemCount += deleted;
    }
  }
  listing.clear();
  ThrowIfCancelled();
  if (collected.empty()) {
    LogInfo("No file was backed up");
    UpdateHistoryStatus(catalogue::BackupRestoreStatus::Success);
    ThrowIfCancelled();
    return true;
  }
  LogInfo(std::to_string(collected.size()) + " file(s) to be backed up");
  TransferInWindow(collected);
  LogInfo(std::to_string(SnapshotChangeCount.load()) + " file(s) backed up");
  if (!CancelToken.stop_requested()) {
    size_t errors = ErrorHistory.Count();
    UpdateHistoryStatus(errors == 0 ? 10 : ItemCount != 0 && !DailyQuotaSpent() ? 15 : 20);
    LogInfo("SharedDrive summary | Expected: " + std::to_string(collected.size()) +
            ", Succeeded: " + std::to_string(ItemCount.load()) +
            ", Errors: " + std::to_string(errors));
  }
  ThrowIfCancelled();
  return true;
}

void Task4SharedDrive::PlaceUnseenParents(std::vector<records::DriveFile>& listing) {
  const std::string& drive_id = TaskInfo.UserId;
  std::unordered_set<std::string> folders = {drive_id};
  for (const records::DriveFile& file : listing) {
    if (file.MimeType.value_or(std::string()) == google::kFolderMimeType)
      folders.insert(file.Id.value_or(std::string()));
  }
  for (records::DriveFile& file : listing) {
    if (!file.Parents || file.Parents->empty())
      continue;
    std::vector<std::string> seen;
    for (const std::string& parent : *file.Parents) {
      if (folders.contains(parent))
        seen.push_back(parent);
    }
    if (seen.size() == file.Parents->size())
      continue;
    if (seen.empty()) {
      LogWarn("Parent folder not listed, placed at the top of the shared drive: #" +
              file.Id.value_or(std::string()) + " " + file.Name.value_or(std::string()));
      seen.push_back(drive_id);
    } else {
      LogWarn("Parent folder not listed, left out of the parents of: #" +
              file.Id.value_or(std::string()) + " " + file.Name.value_or(std::string()));
    }
    file.Parents = std::move(seen);
  }
}

void Task4SharedDrive::TransferInWindow(const std::vector<records::DriveFile>& items) {
  DriveContentSync content(kSharedDriveContentTexts, *this, *DriveApi, TeamDriveDb->TempPath(),
                           IsCompress);
  rows_ = std::make_unique<DriveRowGroup>(
      [this](std::vector<DriveRowItem>& rows) { return CommitRows(rows); },
      [this](DriveRowItem& item, bool committed) { EndRows(item, committed); }, RowGroupLimits,
      [this] { return MakeDeferredSavesDurable(); });
  // The window is the task's own: the process-wide bulkhead holds tasks, which wait here.
  size_t window = static_cast<size_t>(2 * SharedDriveBackupThreads() + 1);
  std::atomic<size_t> next{0};
  std::vector<std::jthread> workers;
  size_t count = std::min(window, items.size());
  workers.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    workers.emplace_back([&] {
      while (!CancelToken.stop_requested() && !DailyQuotaSpent()) {
        size_t at = next.fetch_add(1);
        if (at >= items.size())
          return;
        RunItem(items[at], content);
      }
    });
  }
  workers.clear();  // joins
  // The run's status counts only recorded items.
  rows_->Flush();
  rows_.reset();
  std::lock_guard lock(catalogue_mutex_);
  WriteSnapshotRows();
}

void Task4SharedDrive::RunItem(const records::DriveFile& item, DriveContentSync& content) {
  const std::string id = item.Id.value_or(std::string());
  const std::string name = item.Name.value_or(std::string());
  try {
    DownloadSharedDriveFileAsync(item, content);
    return;
  } catch (const std::exception& e) {
    bool cancelled = CancelToken.stop_requested() &&
                     (dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr ||
                      google::IsInterruptedRequest(e, CancelToken));
    if (cancelled)
      LogTrace("#" + id + " " + name + " | User cancelled...");
    else if (RecordDailyQuotaSpent(e))
      LogTrace(google::FullErrorText(e));
    else if (dynamic_cast<const host::HttpException*>(&e) != nullptr)
      PushErrorHistoryItem("Network error downloading " + name + ": " + e.what(), ErrorLevel::Task);
    else if (dynamic_cast<const storage::AccessDeniedError*>(&e) != nullptr)
      PushErrorHistoryItem("Access denied for " + name + ": " + e.what(), ErrorLevel::Task);
    else
      PushErrorHistoryItem("Download file " + name + " failed: " + e.what(), ErrorLevel::Task);
  } catch (...) {
    PushErrorHistoryItem("Download file " + name + " failed: unknown error", ErrorLevel::Task);
  }
  // An item that ends without its version stored leaves the snapshot.
  RollbackRows(id, DriveContentSync::ThreadTag());
}

}  // namespace backup
