// The Drive run's sync: the root folder id, the listing, the pairing and the transfers in the
// task's own window, then the run's status.
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "backup/drive_content_sync.h"
#include "backup/task4_drive.h"
#include "google/google_api_exception.h"
#include "google/google_drive_api.h"
#include "google/media_downloader.h"
#include "host/http_client.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "records/drive_file.h"

namespace backup {
namespace {

using catalogue::BackupRestoreStatus;

// A failure of the HTTP request itself, wherever the wrappers nested it.
bool DriveIsRequestFailure(const std::exception& error) {
  if (dynamic_cast<const host::HttpException*>(&error) != nullptr)
    return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return DriveIsRequestFailure(inner);
  } catch (...) {
  }
  return false;
}

int32_t CurrentBackupThreads() {
  auto options = host::RuvGlobals::Options;
  auto app = options ? options->AppOption() : nullptr;
  return app ? app->BackupThreads : 1;
}

}  // namespace

bool Task4Drive::SyncFromGoogleAsync() {
  LogInfo("Backing up Google Drive...");
  int32_t status = static_cast<int32_t>(BackupRestoreStatus::Failed);
  try {
    if (RootFolderId.empty()) {
      RootFolderId = DriveApi->GetRootIDAsync(CancelToken);
      WriteConfigFile();
    }
    LogInfo("Drive root folder id: " + RootFolderId);
    SyncAllDriveFilesAsync();
    status = Status();
  } catch (const std::exception& e) {
    bool cancelled = dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr ||
                     (CancelToken.stop_requested() && google::IsInterruptedRequest(e, CancelToken));
    std::string message = e.what();
    if (cancelled) {
      status = static_cast<int32_t>(BackupRestoreStatus::Cancelled);
      PushErrorHistoryItem("User cancelled", ErrorLevel::Domain);
    } else if (RecordDailyQuotaSpent(e)) {
      LogTrace(google::FullErrorText(e));
    } else {
      if (DriveIsRequestFailure(e)) {
        LogError("Network error during Google Drive sync: " + message);
        PushErrorHistoryItem("Network error: " + message, ErrorLevel::All);
      } else if (dynamic_cast<const google::TokenResponseException*>(&e) != nullptr) {
        LogError("Token response error during Google Drive sync: " + message);
        PushErrorHistoryItem("Authentication error: " + message, ErrorLevel::Domain);
      } else if (dynamic_cast<const google::GoogleApiException*>(&e) != nullptr) {
        LogError("Google API error during Drive sync: " + message);
        PushErrorHistoryItem("Google API error: " + message, ErrorLevel::Task);
      } else {
        LogError("Unexpected error during Google Drive sync: " + message);
        PushErrorHistoryItem("Unexpected error: " + message, ErrorLevel::Task);
      }
      LogTrace(google::FullErrorText(e));
    }
  }
  UpdateHistoryStatus(status);
  return status == static_cast<int32_t>(BackupRestoreStatus::Success) ||
         status == static_cast<int32_t>(BackupRestoreStatus::FinishedWithErrors);
}

bool Task4Drive::SyncAllDriveFilesAsync() {
  std::vector<records::DriveFile> listing = DriveApi->GetDriveFilesAsync(CancelToken);
  ThrowIfCancelled();
  std::vector<records::DriveFile> downloads = PrePairFileList(listing);
  listing.clear();
  listing.shrink_to_fit();
  size_t expected = downloads.size();
  RunTransfers(downloads);
  LogInfo(std::to_string(ItemCount.load()) + " file(s) backed up");
  if (!CancelToken.stop_requested()) {
    std::string summary = "Drive summary | Expected: " + std::to_string(expected) +
                          ", Succeeded: " + std::to_string(ItemCount.load()) +
                          ", Errors: " + std::to_string(ErrorHistory.Count());
    BackupRestoreStatus status = BackupRestoreStatus::Success;
    if (snapshot_unsound_ || DailyQuotaSpent()) {
      // The snapshot would list items without a stored version.
      status = BackupRestoreStatus::Failed;
      LogInfo(summary);
    } else if (!ErrorHistory.IsEmpty()) {
      status = ItemCount.load() != 0 ? BackupRestoreStatus::FinishedWithErrors
                                     : BackupRestoreStatus::Failed;
      if (status == BackupRestoreStatus::Failed)
        LogInfo(summary);
    } else {
      LogInfo(summary);
    }
    UpdateHistoryStatus(status);
    LogInfo("Filtered: " + std::to_string(FilteredCount.load()) +
            ", Deduplicated: " + std::to_string(DeduplicatedCount.load()) +
            ", ShortcutResolved: " + std::to_string(ShortcutResolvedCount.load()));
  }
  ThrowIfCancelled();
  return true;
}

void Task4Drive::RunTransfers(std::vector<records::DriveFile>& files) {
  if (files.empty())
    return;
  // Each worker takes the next file as it is done with one, so at most the window's number of
  // transfers are under way and they start in the pairing's order. Tasks hold places of the
  // process-wide bulkhead while they wait here, so transfers never ask it for one.
  size_t window = std::min<size_t>(TransferWindow(CurrentBackupThreads()), files.size());
  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> workers;
    workers.reserve(window);
    for (size_t n = 0; n < window; ++n) {
      workers.emplace_back([this, &files, &next] {
        while (!CancelToken.stop_requested() && !DailyQuotaSpent()) {
          size_t at = next++;
          if (at >= files.size())
            return;
          BackupOneFile(files[at]);
        }
      });
    }
  }
  // The run's status counts only recorded files.
  rows_->Flush();
}

}  // namespace backup
