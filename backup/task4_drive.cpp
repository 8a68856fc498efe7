#include "backup/task4_drive.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "backup/drive_content_sync.h"
#include "backup/drive_filter_expression.h"
#include "backup/snapshot_files.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/db_user_drives_local_index.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "catalogue/snapshot_log.h"
#include "google/google_api_exception.h"
#include "google/google_drive_api.h"
#include "host/operation_canceled_exception.h"
#include "host/proxy_helper.h"
#include "host/proxy_http_client_factory.h"
#include "host/ruv_globals.h"
#include "storage/Store/config_util.h"
#include "storage/async_file.h"
#include "storage/i_storage_provider.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using catalogue::BackupRestoreStatus;

constexpr const char* kDriveContainer = host::RuvGlobals::StorageContainerName;

}  // namespace

Task4Drive::Task4Drive(std::shared_ptr<catalogue::DBDomainBackup> dbBackup, BackupTask backuptask,
                       const std::vector<std::string>& exps, bool backupSharedWithMe,
                       const std::string& userEmail, std::shared_ptr<google::Clock> clock) {
  if (clock)
    SetClock(clock);
  Account = userEmail;
  if (!dbBackup)
    throw std::invalid_argument("dbBackup");
  FilterExpressions = DriveFilterExpression::ParseMany(exps);
  BackupSharedWithMe = backupSharedWithMe;
  InitTask(std::move(dbBackup), std::move(backuptask));
  DriveApi = std::make_unique<google::GoogleDriveApi>();
  DriveApi->Logger = Logger;
  DriveApi->GoogleApp = google::GOOGLE_APP::DRIVES;
  DriveApi->ServiceAccountJson = TaskInfo.ServiceAccountJson;
  DriveApi->ImpersonatedUser = TaskInfo.Email.empty() ? Account : TaskInfo.Email;
  DriveApi->Owner = Account;
  DriveApi->LogPrefix = google::GoogleApiBase::JobTag('B', TaskInfo.BackupId);
  DriveApi->HttpClientFactory = host::ProxyHttpClientFactory::Create(
      host::ProxyHelper::CreateWebProxy(Proxy.value_or("")), true);
  DriveApi->NetworkTimeout = NetworkTimeout;
  DriveApi->RetryClock = GoogleClock();
  if (host::RuvGlobals::Options) {
    if (auto app = host::RuvGlobals::Options->AppOption())
      DriveApi->IsBackupAcknowledgeAbuse = app->IsBackupAcknowledgeAbuse;
  }
  DriveApi->Service = DriveApi->GetDriveService(DriveApi->GetCredential());
}

Task4Drive::~Task4Drive() = default;

int32_t Task4Drive::TransferWindow(int32_t backup_threads) {
  int64_t window = 2 * static_cast<int64_t>(backup_threads);
  return static_cast<int32_t>(std::clamp<int64_t>(window, 2, 10));
}

void Task4Drive::ThrowIfCancelled() const {
  if (CancelToken.stop_requested())
    throw host::OperationCanceledException();
}

int32_t Task4Drive::UnixNow() const {
  auto now = TaskClock().Now().time_since_epoch();
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

void Task4Drive::StartBackupAsync(std::stop_token stop) {
  CancelToken = std::move(stop);
  UpdateHistoryStatus(BackupRestoreStatus::Processing);
  bool open_failed = false;
  try {
    DeleteLeftoversAsync();
    if (!OpenDBAsync()) {
      open_failed = true;
      UpdateHistoryStatus(BackupRestoreStatus::Failed);
      CloseDBAsync();
    } else {
      ThrowIfCancelled();
      if (!SyncFromGoogleAsync()) {
        LogTrace("Backup failed, deleting snapshot database: " +
                 (SnapshotDb ? SnapshotDb->DBFileNameBase() : std::string("null")));
        CloseDBAsync();
      } else {
        WriteConfigFile();
        bool logged = SaveSnapshotLog();
        bool closed = CloseDBAsync();
        bool uploaded = closed && UploadDBToStorageAsync();
        if (!logged || !closed || !uploaded)
          UpdateHistoryStatus(BackupRestoreStatus::Failed);
      }
    }
  } catch (const std::exception& e) {
    bool cancelled = dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr;
    try {
      CloseDBAsync();
    } catch (const std::exception& close_error) {
      LogWarn(std::string(cancelled ? "Failed to close databases after cancellation: "
                                    : "Failed to close databases after exception: ")
                  .append(close_error.what()));
    }
    RecordRunError(e);
    if (!cancelled)
      LogTrace(google::FullErrorText(e));
  }
  content_.reset();
  DrivesDb.reset();
  SnapshotDb.reset();
  SnapshotLogsDb.reset();
  LocalIndexDb.reset();
  DriveApi.reset();
  if (open_failed) {
    UploadedFiles.Clear();
    Duration = static_cast<int32_t>(std::max<int64_t>(
        (LocalNow().Ticks() - StartAt.Ticks()) / catalogue::DateTime::kTicksPerSecond, 0));
    SaveErrorHistory();
    return;
  }
  FinishRun();
}

void Task4Drive::RestoreIfMissing(const std::string& blob_name, const std::string& path) {
  std::error_code error;
  if (!IsAutoRestoreDBFromStore || !Storage || fs::exists(path, error))
    return;
  if (Storage->DoesBlobExistAsync(kDriveContainer, blob_name))
    Storage->GetBlobFileAsync(kDriveContainer, blob_name, path, CancelToken);
}

bool Task4Drive::OpenDBAsync() {
  if (!Storage)
    throw std::runtime_error("No backup storage is configured");
  DrivesDb = std::make_unique<catalogue::DBUserDrives>(IndexDBPath, TaskInfo.DomainName,
                                                       TaskInfo.UserId, DBPassword);
  if (PrepareCatalogueFile(DrivesDb->DBFilePath(), DrivesDb->DBFileNameBase()) ==
      CatalogueFileRecovery::Outcome::Failed)
    return false;
  if (!DrivesDb->OpenDB()) {
    PushErrorHistoryItem("Open Drive database failed: " + DrivesDb->LastErrorMsg(),
                         ErrorLevel::Task);
    return false;
  }
  LocalIndexDb = std::make_unique<catalogue::DBUserDrivesLocalIndex>(
      IndexDBPath, DBPassword, TaskInfo.DomainName, TaskInfo.UserId);
  std::vector<catalogue::OptionalText> paths;
  for (catalogue::OptionalText path : DrivesDb->StoredFilePaths())
    paths.push_back(std::move(path));
  if (!OpenDriveLocalIndexAsync(*LocalIndexDb, paths)) {
    PushErrorHistoryItem("Open index database failed: " + LocalIndexDb->LastErrorMsg(),
                         ErrorLevel::Task);
    return false;
  }
  paths.clear();

  SnapshotLogsDb = std::make_unique<catalogue::DBUserSnapshotLogs>(
      IndexDBPath, TaskInfo.DomainName, TaskInfo.UserId, google::GOOGLE_APP::DRIVES, DBPassword);
  if (PrepareCatalogueFile(SnapshotLogsDb->DBFilePath(), SnapshotLogsDb->DBFileNameBase()) ==
      CatalogueFileRecovery::Outcome::Failed)
    return false;
  std::error_code error;
  // Only a log that was there tells which snapshot files no run names.
  bool log_existed = fs::exists(SnapshotLogsDb->DBFilePath(), error);
  if (!SnapshotLogsDb->OpenDB()) {
    PushErrorHistoryItem("Failed to open Logs database: " + SnapshotLogsDb->LastErrorMsg(),
                         ErrorLevel::Task);
    return false;
  }
  PreviousSnapshotId = SnapshotLogsDb->GetLastSnapshotLogID();
  auto rows = SnapshotLogsDb->GetAllSnapshotLogs(catalogue::DateTime::MinValue());
  last_run_ = rows.empty() ? 0 : rows.front().SID;
  for (const auto& row : rows)
    logged_snapshots_.insert(row.SnapshotId);
  // Above every logged run, so that neither the file nor the row of an earlier run is reused.
  new_number_ = std::max({UnixNow(), last_run_ + 1, PreviousSnapshotId + 1});
  if (log_existed)
    DeleteUnloggedSnapshots(rows.empty() ? 0 : rows.back().SID);

  SnapshotDb = std::make_unique<catalogue::DBUserDriveSnapshot>(
      IndexDBPath, TaskInfo.DomainName, TaskInfo.UserId, DBPassword, new_number_);
  if (fs::exists(SnapshotDb->DBFilePath(), error))
    DeleteFileAsync(SnapshotDb->DBFilePath());  // a stale file must not become this run's
  if (!SnapshotDb->OpenDB()) {
    PushErrorHistoryItem("Failed to open snapshot database: " + SnapshotDb->LastErrorMsg(),
                         ErrorLevel::Task);
    return false;
  }
  if (PreviousSnapshotId > 0)
    LoadPreviousSnapshotKeys();

  ConfigFilePath = (fs::path(DrivesDb->ServicePath()) / ConfigFileName).string();
  RestoreIfMissing(DrivesDb->ServiceFolder() + "/" + ConfigFileName, ConfigFilePath);
  storage::ConfigFileData state = ReadSyncState(ConfigFilePath, storage::StoreFileKind::DriveState);
  RootFolderId = state.RootDirID;
  PageToken = state.PageToken;
  SyncNumber = state.SyncNumber;

  pending_at_open_ = fs::exists(PendingMarkerPath(), error);
  if (!pending_at_open_) {
    // Removed only after a good upload, so that the next run uploads what a failed or killed
    // run left only local.
    std::ofstream marker(PendingMarkerPath());
    if (!marker) {
      PushErrorHistoryItem("Cannot write the upload marker " + PendingMarkerPath(),
                           ErrorLevel::Task);
      return false;
    }
  }
  content_ = std::make_unique<DriveContentSync>(kDriveContentTexts, *this, *DriveApi,
                                                DrivesDb->TempPath(), IsCompress);
  rows_ = std::make_unique<DriveRowGroup>(
      [this](std::vector<DriveRowItem>& items) { return CommitRows(items); },
      [this](DriveRowItem& item, bool committed) { EndRows(item, committed); }, RowGroupLimits,
      [this] { return MakeDeferredSavesDurable(); });
  return true;
}

void Task4Drive::LoadPreviousSnapshotKeys() {
  catalogue::DBUserDriveSnapshot previous(IndexDBPath, TaskInfo.DomainName, TaskInfo.UserId,
                                          DBPassword, PreviousSnapshotId);
  const bool prepared = PrepareCatalogueFile(previous.DBFilePath(), previous.DBFileNameBase()) !=
                        CatalogueFileRecovery::Outcome::Failed;
  std::error_code error;
  if (prepared && fs::exists(previous.DBFilePath(), error) && previous.OpenDB()) {
    for (auto& [key, uid] : previous.GetAllDataKeys())
      PreviousSnapshotKeys.insert(key);
  } else {
    previous_unreadable_ = true;
  }
  previous.CloseDB();
}

void Task4Drive::DeleteUnloggedSnapshots(int32_t oldest_run) {
  DeleteUnloggedSnapshotFiles(*this, DrivesDb->ServicePath(), logged_snapshots_, oldest_run);
}

std::string Task4Drive::PendingMarkerPath() const {
  return (fs::path(DrivesDb->ServicePath()) / kPendingUploadFile).string();
}

void Task4Drive::WriteConfigFile() {
  storage::ConfigUtil::WriteConfigFileAsync(ConfigFilePath, storage::StoreFileKind::DriveState,
                                            {RootFolderId, PageToken, SyncNumber});
}

bool Task4Drive::SaveSnapshotLog() {
  LogTrace("Saving snapshot log");
  catalogue::SnapshotLog row;
  row.SID = std::max(UnixNow(), new_number_);
  row.SnapshotId = NamesNewSnapshot() ? new_number_ : PreviousSnapshotId;
  bool inserted = SnapshotLogsDb->InsertSnapshotLog(row);
  if (inserted) {
    row_written_ = true;
    row_names_new_ = row.SnapshotId == new_number_;
  } else {
    PushErrorHistoryItem(SnapshotLogsDb->LastErrorMsg(), ErrorLevel::Task);
  }
  LogTrace("Snapshot log saved:  #" + std::to_string(row.SID) +
           (inserted ? " successfully" : " failed"));
  return inserted;
}

bool Task4Drive::CloseDBAsync() {
  if (rows_) {
    rows_->Flush();
    rows_.reset();
  }
  bool closed =
      CloseDatabases({DrivesDb.get(), SnapshotDb.get(), SnapshotLogsDb.get(), LocalIndexDb.get()});
  // The new snapshot stays exactly when a written row names it: a failed or unchanged run
  // leaves none, and no failure after the row takes a logged file away.
  bool drop = !(row_written_ && row_names_new_);
  std::error_code error;
  if (drop && SnapshotDb && fs::exists(SnapshotDb->DBFilePath(), error)) {
    LogTrace("Deleting snapshot database: " + SnapshotDb->DBFileNameBase());
    try {
      storage::AsyncFile::DeleteAsync(SnapshotDb->DBFilePath());
    } catch (const std::exception& e) {
      LogError(std::string("Failed to delete snapshot database:") + e.what());
    }
  }
  return closed;
}

bool Task4Drive::UploadDBToStorageAsync() {
  LogTrace("Uploading database file to storage");
  // A run that stored versions changed drives.db9; so may an earlier one whose uploads failed.
  bool drives = UploadDatabaseFileAsync(
      DrivesDb.get(), StoredVersionCount.load() > 0 || pending_at_open_, "Drive database", false);
  bool previous = !pending_at_open_ || UploadLoggedSnapshots();
  bool snapshot = UploadDatabaseFileAsync(SnapshotDb.get(), row_names_new_, "Drive snapshot", true);
  bool log = UploadDatabaseFileAsync(SnapshotLogsDb.get(), true, "Drive snapshot log", false);
  bool config =
      UploadConfigurationFileAsync(DrivesDb->ServiceFolder() + "/" + ConfigFileName, ConfigFilePath,
                                   "Drive configuration file", PreviousSnapshotId == 0);
  bool all = drives && previous && snapshot && log && config;
  if (all)
    RecordCatalogueUploads(*this, PendingMarkerPath());
  LogTrace("Database & configuration files uploaded to storage");
  return all;
}

// Failed or interrupted runs may have logged snapshots that never reached the storage.
bool Task4Drive::UploadLoggedSnapshots() {
  return UploadLoggedSnapshotFiles(
      *this, logged_snapshots_,
      [&](int32_t number) {
        catalogue::DBUserDriveSnapshot file(IndexDBPath, TaskInfo.DomainName, TaskInfo.UserId,
                                            DBPassword, number);
        return std::make_pair(file.DBFileNameBase(), file.DBFilePath());
      },
      "Drive snapshot");
}

}  // namespace backup
