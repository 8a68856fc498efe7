/*
 * Runs one backup of a shared drive from start to finish and keeps its catalogue files consistent
 * with its log. The constructor prepares the filter rules and the Drive client. StartBackupAsync
 * then opens the databases, syncs, writes the log row and the sync state, closes the files and
 * uploads them, in that order. Items are queued as snapshot rows under catalogue_mutex_ and
 * written in groups. The flag row_written_ ties the steps together: once the log row is in, the
 * new snapshot is kept and uploaded, and until then closing the databases deletes it.
 */
#include "backup/task4_shared_drive.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "backup/drive_filter_expression.h"
#include "backup/snapshot_files.h"
#include "catalogue/backup_file.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_snapshot.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/snapshot_log.h"
#include "google/google_api_exception.h"
#include "google/google_drive_api.h"
#include "host/operation_canceled_exception.h"
#include "host/proxy_helper.h"
#include "host/proxy_http_client_factory.h"
#include "host/ruv_globals.h"
#include "records/drive_file.h"
#include "storage/Store/config_util.h"
#include "storage/async_file.h"
#include "storage/i_storage_provider.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSharedDrivePendingFile = "upload.pending";

}  // namespace

Task4SharedDrive::Task4SharedDrive(std::shared_ptr<catalogue::DBDomainBackup> dbBackup,
                                   const std::string& account, BackupTask backuptask,
                                   const std::optional<std::vector<std::string>>& exps,
                                   std::shared_ptr<google::Clock> clock) {
  // A null clock leaves the one the base class already has.
  if (clock)
    SetClock(clock);
  Account = account;
  // Both arguments are moved from here, so the lines below must read the task through TaskInfo.
  InitTask(std::move(dbBackup), std::move(backuptask));
  // Only an absent list is an error. An empty one is valid and excludes nothing, because
  // FilterFile then finds no matching rule.
  if (!exps)
    throw std::invalid_argument("Value cannot be null. (Parameter 'exps')");
  FilterExpressions = DriveFilterExpression::ParseMany(*exps);
  // Options may be null; app is then null too and the abuse acknowledgement below stays off.
  auto app = host::RuvGlobals::Options ? host::RuvGlobals::Options->AppOption() : nullptr;
  DriveApi = std::make_unique<google::GoogleDriveApi>();
  DriveApi->Logger = Logger;
  DriveApi->GoogleApp = google::GOOGLE_APP::SHAREDDRIVES;
  DriveApi->ServiceAccountJson = TaskInfo.ServiceAccountJson;
  DriveApi->ImpersonatedUser = Account;
  DriveApi->Owner = Account;
  DriveApi->LogPrefix = google::GoogleApiBase::JobTag('B', TaskInfo.BackupId);
  DriveApi->HttpClientFactory = host::ProxyHttpClientFactory::Create(
      host::ProxyHelper::CreateWebProxy(Proxy.value_or(std::string())), true);
  DriveApi->NetworkTimeout = NetworkTimeout;
  DriveApi->IsBackupAcknowledgeAbuse = app && app->IsBackupAcknowledgeAbuse;
  DriveApi->RetryClock = GoogleClock();
  // Comes last because the credential and the service are requested from this same object, whose
  // account, proxy factory, timeout and clock are set above.
  DriveApi->Service = DriveApi->GetDriveService(DriveApi->GetCredential());
}

// Defined here because the header only forward-declares the database and Drive client types, and
// unique_ptr needs them complete to delete them.
Task4SharedDrive::~Task4SharedDrive() = default;

// Failures end as a status, a return value or an exception, and the handlers below close the
// databases before they record the error. All these ends meet at ReleaseResources; after that only
// a failed open takes its own way out, and the others go through FinishRun.
void Task4SharedDrive::StartBackupAsync(std::stop_token stop) {
  CancelToken = std::move(stop);
  UpdateHistoryStatus(catalogue::BackupRestoreStatus::Processing);
  bool open_failed = false;
  try {
    // Inside the try, so that an exception from the clean-up is recorded as a run error like one
    // from the sync.
    DeleteLeftoversAsync();
    if (!OpenDBAsync()) {
      open_failed = true;
      PushErrorHistoryItem("Init. database failed", ErrorLevel::Task);
      UpdateHistoryStatus(catalogue::BackupRestoreStatus::Failed);
      try {
        // The open may have stopped halfway. No log row exists yet, so this also removes a
        // snapshot file that was already made.
        CloseDBAsync();
      } catch (const std::exception& e) {
        LogWarn(std::string("Failed to close databases after init failure: ") + e.what());
      }
    } else {
      ThrowIfCancelled();
      if (!SyncFromGoogleAsync()) {
        LogTrace("Backup failed, Deleting snapshot database: " +
                 (SnapshotDb ? SnapshotDb->DBFileNameBase() : std::string("null")));
        CloseDBAsync();
      } else {
        // Must precede WriteConfigFile, which stores the SyncNumber set in here. A refused row
        // does not stop the steps below: versions already stored still need their catalogue
        // uploaded, and the run is marked as failed afterwards.
        bool logged = SaveSnapshotLog();
        WriteConfigFile();
        bool closed = CloseDBAsync();
        // Files that did not close properly are not uploaded, since their content on disk may be
        // incomplete.
        bool uploaded = closed && UploadDBToStorageAsync();
        if (!logged || !closed || !uploaded)
          UpdateHistoryStatus(catalogue::BackupRestoreStatus::Failed);
      }
    }
  } catch (const host::OperationCanceledException& e) {
    try {
      CloseDBAsync();
    } catch (const std::exception& close_error) {
      LogWarn(std::string("Failed to close databases after cancellation: ") + close_error.what());
    }
    RecordRunError(e);
  } catch (const std::exception& e) {
    try {
      CloseDBAsync();
    } catch (const std::exception& close_error) {
      LogWarn(std::string("Failed to close databases after exception: ") + close_error.what());
    }
    RecordRunError(e);
  }
  // From here on the database pointers and DriveApi are null, so anything that reads them, such as
  // PendingMarkerPath, has to run earlier.
  ReleaseResources();
  if (open_failed) {
    UploadedFiles.Clear();
    // Whole seconds, rounded down: 2.9 seconds give 2. A clock set back during the run would give
    // a negative number, which becomes 0.
    Duration = static_cast<int32_t>(std::max<int64_t>(
        (LocalNow().Ticks() - StartAt.Ticks()) / catalogue::DateTime::kTicksPerSecond, 0));
    SaveErrorHistory();
    return;
  }
  FinishRun();
}

// Rules are alternatives: the first match excludes the file and the remaining rules are not
// evaluated.
bool Task4SharedDrive::FilterFile(const records::DriveFile& file) const {
  return std::any_of(FilterExpressions.begin(), FilterExpressions.end(),
                     [&](const DriveFilterExpression& rule) { return rule.Evaluate(file); });
}

bool Task4SharedDrive::IsDriveFileFiltered(const records::DriveFile& file) const {
  const std::string mime = file.MimeType.value_or(std::string());
  // Compares the whole MIME type, with an absent one read as empty. It runs before the rules, so
  // an unsupported type is excluded whatever they say.
  if (std::find(UnsupportedMimeTypes.begin(), UnsupportedMimeTypes.end(), mime) !=
      UnsupportedMimeTypes.end()) {
    LogDebug(file.Name.value_or(std::string()) + " excluded, unsupport mime type");
    return true;
  }
  if (FilterFile(file)) {
    LogDebug(file.Name.value_or(std::string()) + " excluded due to the filter rules");
    return true;
  }
  return false;
}

// The folder test comes first, so rules are never evaluated for a folder here. A folder that
// matches a rule stays, because the files in it are reached through its rows; those files are
// judged on their own.
bool Task4SharedDrive::IsRemovedFromListing(const records::DriveFile& file) const {
  return file.MimeType.value_or(std::string()) != google::kFolderMimeType &&
         IsDriveFileFiltered(file);
}

// The caller must not hold catalogue_mutex_: it is locked here and is not recursive. The rows are
// built before locking, so parallel transfers wait only for the queue and for a group write.
void Task4SharedDrive::SaveToSnapshotDB(const catalogue::BackupTeamFile& record,
                                        const std::vector<std::string>& parents, bool trashed,
                                        bool starred) {
  catalogue::DBTeamSnapshot::ItemRows rows;
  catalogue::BackupFileSnapshot& entry = rows.Item;
  entry.IsFolder = record.MimeType.value_or(std::string()) == google::kFolderMimeType;
  // The drive's own id, which also serves as the parent of an item that lists none. The real
  // parents travel separately in ParentIds.
  entry.FolderId = TaskInfo.UserId;
  entry.FileId = record.FileId;
  entry.Version = record.Version;
  entry.Name = record.Name;
  entry.IsTrashed = trashed;
  entry.IsStarred = starred;
  entry.IsSharedWithMe = false;
  // One row per parent: a parent named twice would break the (folder, file) uniqueness.
  for (const std::string& parent : parents) {
    // Keeps the order of first appearance: parents A, B, A become A, B.
    if (std::find(rows.ParentIds.begin(), rows.ParentIds.end(), parent) == rows.ParentIds.end())
      rows.ParentIds.push_back(parent);
  }
  std::lock_guard lock(catalogue_mutex_);
  queued_snapshot_rows_.push_back(std::move(rows));
  // The thread that queues the 256th item writes the whole group while still holding the lock.
  if (queued_snapshot_rows_.size() >= kSnapshotGroupSize)
    WriteSnapshotRows();
}

// Expects catalogue_mutex_ to be held. Standard exceptions end here as an error row, so callers
// cannot tell from the return that a write failed.
void Task4SharedDrive::WriteSnapshotRows() {
  if (queued_snapshot_rows_.empty())
    return;
  // The queue is emptied before writing, so a failure partway cannot make a later call write the
  // same items again.
  std::vector<catalogue::DBTeamSnapshot::ItemRows> queued = std::move(queued_snapshot_rows_);
  // A moved-from vector has no guaranteed content; clearing makes it surely empty.
  queued_snapshot_rows_.clear();
  try {
    std::optional<std::vector<int32_t>> group = SnapshotDb->InsertSnapshotGroup(queued);
    for (size_t at = 0; at < queued.size(); ++at) {
      const catalogue::DBTeamSnapshot::ItemRows& rows = queued[at];
      // A refused group is written again item by item, so that one item's failure stays its own.
      const int32_t inserted =
          group ? (*group)[at] : SnapshotDb->InsertSnapshots(rows.ParentIds, rows.Item);
      // Zero rows is normal for an item without parents, whose call only deletes. With parents it
      // means that the write was refused.
      if (inserted == 0 && !rows.ParentIds.empty()) {
        // The file logs the cause; the item's rows are as they were.
        const std::string error = group ? std::string() : SnapshotDb->LastErrorMsg();
        PushErrorHistoryItem("Save to snapshot failed: " +
                                 (error.empty() ? std::string("no row written for #") +
                                                      rows.Item.FileId.value_or(std::string())
                                                : error),
                             ErrorLevel::Task);
      }
      // Counts rows, not items: a file under two parents adds 2. RollbackRows subtracts in the
      // same unit.
      SnapshotChangeCount += inserted;
    }
  } catch (const std::exception& e) {
    PushErrorHistoryItem(std::string("Save to snapshot failed: ") + e.what(), ErrorLevel::Task);
    LogTrace(google::FullErrorText(e));
  }
}

bool Task4SharedDrive::SaveSnapshotLog() {
  LogTrace("Saving Snapshot log");
  catalogue::TeamSnapshotLog row;
  // Above every logged run, so that no row time is reused.
  row.SID = std::max(UnixNow(), new_number_);
  row.SnapshotId = new_number_;
  // A first run never counts as unchanged, even on an empty drive, because it has no previous
  // snapshot to equal.
  if (StoredVersionCount == 0 && SnapshotChangeCount == 0 && PreviousSnapshotId > 0)
    SnapshotUnchanged = true;
  SyncNumber = new_number_;
  bool inserted = SnapshotLogsDb->InsertSnapshotLog(row);
  if (inserted) {
    // From here on CloseDBAsync keeps the snapshot file, even if a later step throws.
    row_written_ = true;
  } else {
    const std::string& error = SnapshotLogsDb->LastErrorMsg();
    PushErrorHistoryItem(
        error.empty() ? "Snapshot log row refused: " + std::to_string(row.SID) : error,
        ErrorLevel::Task);
  }
  LogTrace(std::string("Snapshot log saved: ") + (inserted ? "True" : "False"));
  return inserted;
}

void Task4SharedDrive::WriteConfigFile() {
  storage::ConfigFileData state;
  state.RootDirID = RootFolderId;
  state.PageToken = PageToken;
  state.SyncNumber = SyncNumber;
  storage::ConfigUtil::WriteConfigFileAsync(ConfigFilePath, storage::StoreFileKind::DriveState,
                                            state);
}

// Can run twice in one run, when a step after the first call throws. The result tells only whether
// the files closed; a snapshot that could not be deleted is just logged.
bool Task4SharedDrive::CloseDBAsync() {
  try {
    bool closed = CloseDatabases(
        {TeamDriveDb.get(), SnapshotDb.get(), SnapshotLogsDb.get(), LocalIndexDb.get()});
    // A failed or cancelled run has no row; a logged snapshot stays whatever happened after its
    // row, which names it.
    if (!row_written_ && SnapshotDb) {
      std::error_code error;
      // With the error_code overload, a path that cannot be examined counts as absent instead of
      // throwing.
      if (fs::exists(SnapshotDb->DBFilePath(), error)) {
        LogTrace("Deleting snapshot database: " + SnapshotDb->DBFileNameBase());
        SafeDeleteFileAsync(SnapshotDb->DBFilePath());
      }
    }
    return closed;
  } catch (const std::exception& e) {
    PushErrorHistoryItem(std::string("Failed to close databases: ") + e.what(), ErrorLevel::Task);
    return false;
  }
}

bool Task4SharedDrive::UploadDBToStorageAsync() {
  LogTrace("Uploading database file to storage");
  // Each result gets its own variable instead of being chained with &&, so one failed upload does
  // not keep the other files from being tried.
  bool data = UploadDatabaseFileAsync(TeamDriveDb.get(), StoredVersionCount > 0 || pending_at_open_,
                                      "Shared Drive database", false);
  // Earlier rows name their snapshots whether or not this run's upload works.
  bool previous = !pending_at_open_ || UploadLoggedSnapshots();
  // Without a log row the file has been deleted by CloseDBAsync, so there is nothing to send.
  bool snapshot =
      UploadDatabaseFileAsync(SnapshotDb.get(), row_written_, "Shared Drive snapshot", true);
  bool log =
      UploadDatabaseFileAsync(SnapshotLogsDb.get(), true, "Shared Drive snapshot log", false);
  bool config = UploadConfigurationFileAsync(TeamDriveDb->DriveFolder() + "/" + ConfigFileName,
                                             ConfigFilePath, "Shared Drive configuration file",
                                             PreviousSnapshotId == 0);
  bool all = data && previous && snapshot && log && config;
  // Runs only when all five results are true. After a partial upload the marker is not touched
  // here, and a later run still has the files to send.
  if (all)
    RecordCatalogueUploads(*this, PendingMarkerPath());
  LogTrace("Database & configuration files uploaded to storage");
  return all;
}

bool Task4SharedDrive::UploadLoggedSnapshots() {
  return UploadLoggedSnapshotFiles(
      *this, logged_snapshots_,
      [&](int32_t number) {
        // Built only to derive the file name and path that belong to this number; the object is
        // gone when the lambda returns.
        catalogue::DBTeamSnapshot file(IndexDBPath, TaskInfo.DomainName, TaskInfo.UserId,
                                       DBPassword, number);
        return std::make_pair(file.DBFileNameBase(), file.DBFilePath());
      },
      "Shared Drive snapshot");
}

// A file that is already gone is no error, and a failed deletion is only a warning, so cleaning up
// cannot change the outcome of a run.
void Task4SharedDrive::SafeDeleteFileAsync(const std::string& path) {
  try {
    std::error_code error;
    if (fs::exists(path, error))
      storage::AsyncFile::DeleteAsync(path);
  } catch (const std::exception& e) {
    LogWarn("Failed to delete temporary file " + path + ": " + e.what());
  }
}

// Needs TeamDriveDb, so it is usable only between opening the databases and ReleaseResources.
std::string Task4SharedDrive::PendingMarkerPath() const {
  return (fs::path(TeamDriveDb->DrivePath()) / kSharedDrivePendingFile).string();
}

void Task4SharedDrive::ReleaseResources() {
  try {
    catalogue::DBObjectBase* files[] = {TeamDriveDb.get(), SnapshotDb.get(), SnapshotLogsDb.get(),
                                        LocalIndexDb.get()};
    for (catalogue::DBObjectBase* file : files) {
      if (file)
        file->CloseDB();
    }
  } catch (const std::exception& e) {
    LogError(std::string("Error disposing resources: ") + e.what());
  }
  // The resets stand outside the try, so the objects are freed even when a close throws.
  TeamDriveDb.reset();
  SnapshotDb.reset();
  SnapshotLogsDb.reset();
  LocalIndexDb.reset();
  DriveApi.reset();
}

// Cancellation is noticed only where this is called or the token is checked, so a long step should
// be preceded by a call.
void Task4SharedDrive::ThrowIfCancelled() const {
  if (CancelToken.stop_requested())
    throw host::OperationCanceledException();
}

// Reads the task's clock, so a clock passed to the constructor also sets the row times. Fractions
// of a second are dropped.
int32_t Task4SharedDrive::UnixNow() const {
  auto now = TaskClock().Now().time_since_epoch();
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace backup
