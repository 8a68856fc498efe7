#include "backup/snapshot_app_task.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include "backup/backup_status_name.h"
#include "backup/snapshot_files.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_user_base.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "catalogue/snapshot_log.h"
#include "google/google_api_base.h"
#include "google/google_api_exception.h"
#include "google/media_downloader.h"
#include "host/http_client.h"
#include "host/operation_canceled_exception.h"
#include "host/proxy_helper.h"
#include "host/proxy_http_client_factory.h"
#include "host/ruv_globals.h"
#include "storage/async_file.h"
#include "storage/i_storage_provider.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// A failure of the HTTP request itself, wherever the wrappers nested it.
bool SnapshotAppIsRequestFailure(const std::exception& error) {
  if (dynamic_cast<const host::HttpException*>(&error) != nullptr)
    return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return SnapshotAppIsRequestFailure(inner);
  } catch (...) {
  }
  return false;
}

}  // namespace

SnapshotAppTask::SnapshotAppTask(const SnapshotAppTexts& texts) : texts_(texts) {}

SnapshotAppTask::~SnapshotAppTask() = default;

void SnapshotAppTask::FillApi(google::GoogleApiBase& api, google::GOOGLE_APP code) {
  api.Logger = Logger;
  api.GoogleApp = code;
  api.ServiceAccountJson = TaskInfo.ServiceAccountJson;
  api.ImpersonatedUser = Account;
  api.Owner = Account;
  api.LogPrefix = google::GoogleApiBase::JobTag('B', TaskInfo.BackupId);
  api.HttpClientFactory = host::ProxyHttpClientFactory::Create(
      host::ProxyHelper::CreateWebProxy(Proxy.value_or(std::string())), true);
  api.NetworkTimeout = NetworkTimeout;
  api.RetryClock = GoogleClock();
}

void SnapshotAppTask::StartBackupAsync(std::stop_token stop) {
  CancelToken = std::move(stop);
  UpdateHistoryStatus(catalogue::BackupRestoreStatus::Processing);
  bool open_failed = false;
  try {
    DeleteLeftoversAsync();
    if (!OpenDBAsync()) {
      open_failed = true;
      CloseDBAsync();
      PushErrorHistoryItem("Init. database failed", ErrorLevel::Task);
      UpdateHistoryStatus(catalogue::BackupRestoreStatus::Failed);
    } else if (SyncFromGoogleAsync()) {
      bool logged = SaveSnapshotLog();
      bool closed = CloseDBAsync();
      bool uploaded = closed && UploadDBToStorageAsync();
      if (!logged || !closed || !uploaded)
        UpdateHistoryStatus(catalogue::BackupRestoreStatus::Failed);
    } else {
      std::string name = snapshot_ ? snapshot_->DBFileNameBase() : texts_.NoSnapshotName;
      if (texts_.CancelLineOnFailedSync && CancelToken.stop_requested())
        LogInfo("Backup cancelled, deleting incomplete snapshot database: " + name);
      else
        LogError(texts_.FailedSyncLine + name);
      CloseDBAsync();
    }
  } catch (const std::exception& e) {
    CloseDBAsync();
    RecordRunError(e);
  } catch (...) {
    CloseDBAsync();
    RecordRunError(std::runtime_error("Unknown error"));
  }
  ReleaseFiles();
  if (open_failed && !texts_.CompletionAfterFailedOpen) {
    UploadedFiles.Clear();
    Duration = static_cast<int32_t>(std::max<int64_t>(
        (LocalNow().Ticks() - StartAt.Ticks()) / catalogue::DateTime::kTicksPerSecond, 0));
    SaveErrorHistory();
    return;
  }
  FinishRun();
}

bool SnapshotAppTask::OpenDBAsync() {
  bool opened = false;
  try {
    OpenDBSteps(opened);
  } catch (const host::OperationCanceledException&) {
    throw;
  } catch (const std::exception& e) {
    if (texts_.LogsCommonErrorFirst)
      LogError(std::string("Error opening databases: ") + e.what());
    PushErrorHistoryItem(texts_.OpenError + std::string(e.what()), ErrorLevel::Task);
    return false;
  }
  return opened;
}

void SnapshotAppTask::OpenDBSteps(bool& opened) {
  data_ = MakeDataDb();
  if (!Prepared(*data_))
    return;
  if (!data_->OpenDB()) {
    PushErrorHistoryItem("Failed to open database: " + data_->LastErrorMsg(), ErrorLevel::Task);
    return;
  }
  log_ = std::make_unique<catalogue::DBUserSnapshotLogs>(IndexDBPath, TaskInfo.DomainName,
                                                         TaskInfo.UserId, texts_.App, DBPassword);
  if (!Prepared(*log_))
    return;
  std::error_code error;
  // Only a log that was there tells which snapshot files no run names.
  bool log_existed = fs::exists(log_->DBFilePath(), error);
  if (!log_->OpenDB()) {
    PushErrorHistoryItem("Failed to open Logs database: " + log_->LastErrorMsg(), ErrorLevel::Task);
    return;
  }
  PreviousSnapshotId = log_->GetLastSnapshotLogID();
  auto rows = log_->GetAllSnapshotLogs(catalogue::DateTime::MinValue());
  last_run_ = rows.empty() ? 0 : rows.front().SID;
  for (const auto& row : rows)
    logged_snapshots_.insert(row.SnapshotId);
  // Above every logged run, so that neither the file nor the row of an earlier run is reused.
  new_number_ = std::max({UnixNow(), last_run_ + 1, PreviousSnapshotId + 1});
  if (log_existed)
    DeleteUnloggedSnapshots(rows.empty() ? 0 : rows.back().SID);
  snapshot_ = MakeSnapshotDb(new_number_);
  if (PreviousSnapshotId == 0 && fs::exists(snapshot_->DBFilePath(), error))
    DeleteFileAsync(snapshot_->DBFilePath());  // a stale file must not become this run's
  if (PreviousSnapshotId > 0) {
    try {
      auto previous = MakeSnapshotDb(PreviousSnapshotId);
      if (!Prepared(*previous))
        return;
      if (fs::exists(previous->DBFilePath()))
        storage::AsyncFile::CopyAsync(previous->DBFilePath(), snapshot_->DBFilePath(), true,
                                      CancelToken);
    } catch (const host::OperationCanceledException&) {
      throw;
    } catch (const std::exception& e) {
      PushErrorHistoryItem(std::string("Failed to clone Snapshot database: ") + e.what(),
                           ErrorLevel::Task);
      return;
    }
  }
  if (!snapshot_->OpenDB()) {
    PushErrorHistoryItem("Failed to open snapshot database: " + snapshot_->LastErrorMsg(),
                         ErrorLevel::Task);
    return;
  }
  pending_at_open_ = fs::exists(PendingMarkerPath(), error);
  if (!pending_at_open_) {
    std::ofstream marker(PendingMarkerPath());
    if (!marker) {
      PushErrorHistoryItem("Cannot write the upload marker " + PendingMarkerPath(),
                           ErrorLevel::Task);
      return;
    }
  }
  opened = true;
}

bool SnapshotAppTask::Prepared(const catalogue::DBUserBase& file) {
  return PrepareCatalogueFile(file.DBFilePath(), file.DBFileNameBase()) !=
         CatalogueFileRecovery::Outcome::Failed;
}

void SnapshotAppTask::DeleteUnloggedSnapshots(int32_t oldest_run) {
  DeleteUnloggedSnapshotFiles(*this, data_->ServicePath(), logged_snapshots_, oldest_run);
}

std::string SnapshotAppTask::PendingMarkerPath() const {
  return (fs::path(data_->ServicePath()) / kPendingUploadFile).string();
}

bool SnapshotAppTask::SyncFromGoogleAsync() {
  LogInfo(texts_.StartLine);
  int32_t status = 20;
  try {
    status = SyncSteps();
  } catch (const std::exception& e) {
    if (CancelToken.stop_requested() &&
        (dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr ||
         google::IsInterruptedRequest(e, CancelToken))) {
      status = 25;
      PushErrorHistoryItem("User cancelled", ErrorLevel::Domain);
    } else {
      if (!RecordDailyQuotaSpent(e))
        PushErrorHistoryItem(e.what(),
                             SnapshotAppIsRequestFailure(e) ? ErrorLevel::All : ErrorLevel::Task);
      LogTrace(google::FullErrorText(e));
    }
  }
  UpdateHistoryStatus(status);
  if (*texts_.ClosingLine != '\0')
    LogTrace(texts_.ClosingLine + BackupStatusName(status));
  return status == 10 || status == 15;
}

int32_t SnapshotAppTask::SyncSteps() {
  size_t containers = ListContainers();
  if (containers == 0) {
    LogInfo(texts_.EmptyListLine);
    if (PreviousSnapshotId == 0)
      SnapshotChanged = true;
    return 10;
  }
  LogInfo(std::to_string(containers) + texts_.CountLine);
  int32_t changes = SaveContainers();
  if (changes < 0) {
    const std::string& last = snapshot_->LastErrorMsg();
    bool fallback = last.empty() && *texts_.ContainerWriteFallback != '\0';
    PushErrorHistoryItem(
        fallback ? texts_.ContainerWriteFallback : texts_.ContainerWriteFailed + last,
        ErrorLevel::Task);
    return 20;
  }
  if (changes > 0) {
    std::string line = std::to_string(changes) + texts_.ContainersSavedLine;
    texts_.ContainersSavedAtDebug ? LogDebug(line) : LogTrace(line);
    SnapshotChanged = true;
    ItemCount += changes;
  }
  if (!SyncEntries())
    return 20;
  // A run whose writes failed is no success, whether or not anything else changed.
  if (!ErrorHistory.IsEmpty())
    return ItemCount > 0 ? 15 : 20;
  if (!SnapshotChanged && !DataChanged)
    LogWarn("No changes found");
  return 10;
}

void SnapshotAppTask::RecordSnapshotChanges(int32_t changes, const std::string& line) {
  if (changes <= 0)
    return;
  SnapshotChanged = true;
  ItemCount += changes;
  LogDebug(std::to_string(changes) + line);
}

void SnapshotAppTask::RecordNewVersions(int32_t stored, const std::string& line) {
  if (stored <= 0)
    return;
  DataChanged = true;
  LogDebug(std::to_string(stored) + line);
}

void SnapshotAppTask::ThrowIfCancelled() const {
  if (CancelToken.stop_requested())
    throw host::OperationCanceledException();
}

ConversionLog SnapshotAppTask::ConversionLines() const {
  return {[this](const std::string& line) { LogWarn(line); },
          [this](const std::string& line) { LogTrace(line); }};
}

bool SnapshotAppTask::SaveSnapshotLog() {
  LogTrace("Saving Snapshot log");
  try {
    catalogue::SnapshotLog row;
    row.SID = std::max(UnixNow(), new_number_);
    row.SnapshotId = NamesNewSnapshot() ? new_number_ : PreviousSnapshotId;
    if (row.SnapshotId <= 0) {
      PushErrorHistoryItem("Invalid snapshot id for snapshot log", ErrorLevel::Task);
      return false;
    }
    bool inserted = log_->InsertSnapshotLog(row);
    if (inserted) {
      row_written_ = true;
      row_names_new_ = row.SnapshotId == new_number_;
    } else {
      PushErrorHistoryItem(log_->LastErrorMsg(), ErrorLevel::Task);
    }
    std::string line = texts_.LogSavedLine + std::to_string(row.SID);
    if (texts_.LogSavedOutcome)
      line += inserted ? " successfully" : " failed";
    LogTrace(line);
    return inserted;
  } catch (const std::exception& e) {
    if (texts_.LogsCommonErrorFirst)
      LogError(std::string("Error saving snapshot log: ") + e.what());
    PushErrorHistoryItem(texts_.LogSaveError + std::string(e.what()), ErrorLevel::Task);
    return false;
  }
}

bool SnapshotAppTask::CloseDBAsync() {
  bool closed = CloseDatabases({data_.get(), snapshot_.get(), log_.get()});
  // The new snapshot stays exactly when a written row names it.
  bool drop = !(row_written_ && row_names_new_);
  std::error_code error;
  if (drop && snapshot_ && fs::exists(snapshot_->DBFilePath(), error)) {
    LogTrace("Deleting snapshot database: " + snapshot_->DBFileNameBase());
    try {
      storage::AsyncFile::DeleteAsync(snapshot_->DBFilePath());
    } catch (const std::exception& e) {
      LogError(std::string("Failed to delete snapshot database:") + e.what());
    }
  }
  return closed;
}

bool SnapshotAppTask::UploadDBToStorageAsync() {
  LogTrace(texts_.UploadLine);
  bool data = UploadDatabaseFileAsync(data_.get(), DataChanged || pending_at_open_,
                                      texts_.DataLabel, false);
  // Earlier rows name their snapshots whether or not this run's row names its own.
  bool previous = !pending_at_open_ || UploadLoggedSnapshots();
  bool snapshot =
      UploadDatabaseFileAsync(snapshot_.get(), row_names_new_, texts_.SnapshotLabel, true);
  bool log = UploadDatabaseFileAsync(log_.get(), true, texts_.LogLabel, false);
  bool all = data && previous && snapshot && log;
  if (all)
    RecordCatalogueUploads(*this, PendingMarkerPath());
  LogTrace("Database files upload to storage completed");
  return all;
}

// Failed or interrupted runs may have logged snapshots that never reached the storage.
bool SnapshotAppTask::UploadLoggedSnapshots() {
  return UploadLoggedSnapshotFiles(
      *this, logged_snapshots_,
      [&](int32_t number) {
        auto file = MakeSnapshotDb(number);
        return std::make_pair(file->DBFileNameBase(), file->DBFilePath());
      },
      texts_.SnapshotLabel);
}

void SnapshotAppTask::ReleaseFiles() {
  try {
    catalogue::DBObjectBase* files[] = {data_.get(), snapshot_.get(), log_.get()};
    for (catalogue::DBObjectBase* file : files) {
      if (file)
        file->CloseDB();
    }
    data_.reset();
    snapshot_.reset();
    log_.reset();
    ReleaseApi();
  } catch (const std::exception& e) {
    LogError(std::string("Error disposing resources: ") + e.what());
  }
}

int32_t SnapshotAppTask::UnixNow() const {
  auto now = TaskClock().Now().time_since_epoch();
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace backup
