// Opening a shared drive's catalogue files: the version store, the local index, the snapshot
// log, and the new snapshot cloned from the one the log named last.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "backup/snapshot_files.h"
#include "backup/task4_shared_drive.h"
#include "catalogue/catalogue_file_check.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_snapshot.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "storage/Store/config_util.h"
#include "storage/async_file.h"
#include "storage/i_storage_provider.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool Task4SharedDrive::OpenDBAsync() {
  const std::string& domain = TaskInfo.DomainName;
  const std::string& drive = TaskInfo.UserId;
  TeamDriveDb = std::make_unique<catalogue::DBTeamDrive>(IndexDBPath, domain, drive, DBPassword);
  if (PrepareCatalogueFile(TeamDriveDb->DBFilePath(), TeamDriveDb->DBFileNameBase()) ==
      CatalogueFileRecovery::Outcome::Failed)
    return false;
  if (!TeamDriveDb->OpenDB()) {
    PushErrorHistoryItem("Open Shared drive database failed: " + TeamDriveDb->LastErrorMsg(),
                         ErrorLevel::Task);
    return false;
  }
  LocalIndexDb = std::make_unique<catalogue::DBLocalIndex>(
      IndexDBPath, DBPassword, catalogue::RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST, domain,
      drive);
  std::vector<catalogue::OptionalText> stored_paths;
  std::error_code error;
  // Only a rebuild reads the paths: of an index missing or not readable whole.
  if (IsAutoRestoreDBFromStore &&
      catalogue::CatalogueFileCheck::Of(LocalIndexDb->DBFilePath(), DBPassword).Result !=
          catalogue::CatalogueFileCheck::State::Sound) {
    for (catalogue::OptionalText path : TeamDriveDb->StoredFilePaths())
      stored_paths.push_back(std::move(path));
  }
  if (!OpenDriveLocalIndexAsync(*LocalIndexDb, stored_paths)) {
    PushErrorHistoryItem("Open Index database failed: " + LocalIndexDb->LastErrorMsg(),
                         ErrorLevel::Task);
    return false;
  }
  SnapshotLogsDb =
      std::make_unique<catalogue::DBTeamSnapshotLogs>(IndexDBPath, domain, drive, DBPassword);
  if (PrepareCatalogueFile(SnapshotLogsDb->DBFilePath(), SnapshotLogsDb->DBFileNameBase()) ==
      CatalogueFileRecovery::Outcome::Failed)
    return false;
  // Only a log that was there tells which snapshot files no run names.
  bool log_existed = fs::exists(SnapshotLogsDb->DBFilePath(), error);
  if (!SnapshotLogsDb->OpenDB()) {
    PushErrorHistoryItem("Failed to open Logs database: " + SnapshotLogsDb->LastErrorMsg(),
                         ErrorLevel::Task);
    return false;
  }
  PreviousSnapshotId = SnapshotLogsDb->GetLastSnapshotLogID();
  auto rows = SnapshotLogsDb->GetAllSnapshotLogs(docdb::DateTime::MinValue());
  int32_t oldest_run = 0;
  int32_t highest_logged = PreviousSnapshotId;
  for (const auto& row : rows) {
    logged_snapshots_.insert(row.SnapshotId);
    last_run_ = std::max(last_run_, row.SID);
    oldest_run = oldest_run == 0 ? row.SID : std::min(oldest_run, row.SID);
    highest_logged = std::max(highest_logged, row.SnapshotId);
  }
  // Above every logged run and snapshot, so that neither a file nor a row is reused.
  new_number_ = std::max({UnixNow(), last_run_ + 1, highest_logged + 1});
  if (log_existed)
    DeleteUnloggedSnapshots(oldest_run);
  SnapshotDb = std::make_unique<catalogue::DBTeamSnapshot>(IndexDBPath, domain, drive, DBPassword,
                                                           new_number_);
  // A file of that number is a failed run's, which no row names.
  if (fs::exists(SnapshotDb->DBFilePath(), error))
    SafeDeleteFileAsync(SnapshotDb->DBFilePath());
  if (PreviousSnapshotId > 0) {
    try {
      catalogue::DBTeamSnapshot previous(IndexDBPath, domain, drive, DBPassword,
                                         PreviousSnapshotId);
      if (PrepareCatalogueFile(previous.DBFilePath(), previous.DBFileNameBase()) ==
          CatalogueFileRecovery::Outcome::Failed)
        return false;
      if (fs::exists(previous.DBFilePath()))
        storage::AsyncFile::CopyAsync(previous.DBFilePath(), SnapshotDb->DBFilePath(), false,
                                      CancelToken);
    } catch (const host::OperationCanceledException&) {
      throw;
    } catch (const std::exception& e) {
      PushErrorHistoryItem(std::string("Clone Snapshot database file failed: ") + e.what(),
                           ErrorLevel::Task);
      return false;
    }
  }
  if (!SnapshotDb->OpenDB()) {
    PushErrorHistoryItem("Failed to open snapshot database: " + SnapshotDb->LastErrorMsg(),
                         ErrorLevel::Task);
    return false;
  }
  // Kept until every upload of a run succeeded, so that a later run uploads what this one
  // leaves only here.
  pending_at_open_ = fs::exists(PendingMarkerPath(), error);
  if (!pending_at_open_) {
    std::ofstream marker(PendingMarkerPath());
    if (!marker) {
      PushErrorHistoryItem("Cannot write the upload marker " + PendingMarkerPath(),
                           ErrorLevel::Task);
      return false;
    }
  }
  ConfigFilePath = (fs::path(TeamDriveDb->DrivePath()) / ConfigFileName).string();
  RestoreIfMissing(ConfigFilePath, TeamDriveDb->DriveFolder() + "/" + ConfigFileName);
  storage::ConfigFileData state = ReadSyncState(ConfigFilePath, storage::StoreFileKind::DriveState);
  RootFolderId = state.RootDirID;
  PageToken = state.PageToken;
  SyncNumber = state.SyncNumber;
  return true;
}

void Task4SharedDrive::RestoreIfMissing(const std::string& local_path,
                                        const std::string& blob_name) {
  std::error_code error;
  if (!IsAutoRestoreDBFromStore || !Storage || fs::exists(local_path, error))
    return;
  if (Storage->DoesBlobExistAsync(host::RuvGlobals::StorageContainerName, blob_name))
    Storage->GetBlobFileAsync(host::RuvGlobals::StorageContainerName, blob_name, local_path,
                              CancelToken);
}

void Task4SharedDrive::DeleteUnloggedSnapshots(int32_t oldest_run) {
  DeleteUnloggedSnapshotFiles(*this, TeamDriveDb->DrivePath(), logged_snapshots_, oldest_run);
}

}  // namespace backup
