#pragma once
// The Drive backup of one user in one run: the full listing of the My Drive, paired with the
// catalogue into this run's snapshot (a folder tree under the root folder, "COMPUTERS" and
// "SHAREDWITHME"), the files whose current version is not stored yet transferred in a window of
// its own (never through the process-wide bulkhead) with their rows committed in groups once their
// objects are stored (DriveRowGroup), the snapshot log, drives.cfg, and the
// uploads of the catalogue files. StartBackupAsync lets no error out. Guarantees: a kept snapshot
// lists only items with a stored version; the log row names a snapshot file that is kept; no two
// runs share a snapshot number; a drives.db9 changed by any run goes up with a later good run.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backup/backuper_base.h"
#include "backup/drive_row_group.h"

namespace catalogue {
class BackupFileSnapshot;
class DBLocalIndex;
class DBUserDrives;
class DBUserDriveSnapshot;
class DBUserSnapshotLogs;
}  // namespace catalogue
namespace google {
class GoogleDriveApi;
}
namespace records {
struct DriveFile;
}

namespace backup {

class DriveContentSync;
class DriveFilterExpression;

class Task4Drive : public BackuperBase {
 public:
  static constexpr const char* kSharedWithMe = "SHAREDWITHME";
  static constexpr const char* kComputers = "COMPUTERS";
  static constexpr const char* kTopFolderId = "topfolderID";

  // Compiles the filter rules (their format error reaches the caller), sets up the storage
  // provider, the settings and a Drive client acting as the user. A null dbBackup throws
  // std::invalid_argument "dbBackup". The clock drives retry waits and the run's times (tests).
  Task4Drive(std::shared_ptr<catalogue::DBDomainBackup> dbBackup, BackupTask backuptask,
             const std::vector<std::string>& exps, bool backupSharedWithMe,
             const std::string& userEmail, std::shared_ptr<google::Clock> clock = nullptr);
  ~Task4Drive() override;

  void StartBackupAsync(std::stop_token stop) override;

  // The pairing, on the open DrivesDb and SnapshotDb: gives every listed file one parent (an
  // item whose parent folder is not listed is placed as one without parent), writes the kept
  // entries into the new snapshot and the new folder versions into drives.db9, and returns the
  // kept files whose version is not stored, each id once, in the tree's walk order. A failed
  // write of either throws: the run must not go on with a snapshot it could not write.
  std::vector<records::DriveFile> PrePairFileList(std::vector<records::DriveFile>& files);
  // Left out: an unsupported type, a filter rule that holds, or a file not owned by the user
  // (unless reported as not owned and shared files are backed up). Logs the last reason.
  bool IsDriveFileFiltered(const records::DriveFile& file);
  // True at the first rule that holds.
  bool FilterFile(const records::DriveFile& file) const;
  // Inserts this run's row; it names the new snapshot when anything changed.
  bool SaveSnapshotLog();
  // Closes the four files; the new snapshot file is deleted unless a written row names it.
  bool CloseDBAsync();

  // Transfers per task at a time: clamp(2 × backup_threads, 2, 10).
  static int32_t TransferWindow(int32_t backup_threads);
  // One file of the pairing's list; true when its version is stored (or reused) and its rows are
  // held for the run's group, which records them or, when its commit fails, takes the file's
  // snapshot entries out. Every other ending takes them out at once. Lets no error out.
  bool BackupOneFile(records::DriveFile& file);

  // When the rows of stored files are committed; read when the files open.
  DriveRowGroup::Limits RowGroupLimits;

  std::vector<DriveFilterExpression> FilterExpressions;
  std::vector<std::string> UnsupportedMimeTypes = {"application/vnd.google-apps.map",
                                                   "application/vnd.google-apps.site"};
  bool BackupSharedWithMe = false;
  std::string ConfigFileName = "drives.cfg";

  std::unique_ptr<catalogue::DBUserDrives> DrivesDb;
  std::unique_ptr<catalogue::DBUserDriveSnapshot> SnapshotDb;
  std::unique_ptr<catalogue::DBUserSnapshotLogs> SnapshotLogsDb;
  std::unique_ptr<catalogue::DBLocalIndex> LocalIndexDb;
  std::unique_ptr<google::GoogleDriveApi> DriveApi;  // made by the constructor

  // The sync state of drives.cfg (kind 41).
  std::string ConfigFilePath;
  std::string RootFolderId;
  std::string PageToken;
  int64_t SyncNumber = 0;

  int32_t PreviousSnapshotId = 0;
  std::unordered_set<std::string> PreviousSnapshotKeys;
  std::atomic<int32_t> StoredVersionCount{0};
  std::atomic<int32_t> SnapshotItemCount{0};
  std::atomic<int32_t> FilteredCount{0};
  std::atomic<int32_t> DeduplicatedCount{0};
  std::atomic<int32_t> ShortcutResolvedCount{0};
  std::atomic<bool> SnapshotChanged{false};

  // The number of the new snapshot; 0 before it is made.
  int32_t NewSnapshotNumber() const { return new_number_; }
  // The marker left beside the catalogue files while a run's writes are not all uploaded.
  static constexpr const char* kPendingUploadFile = "upload.pending";

 private:
  bool OpenDBAsync();
  bool SyncFromGoogleAsync();
  bool SyncAllDriveFilesAsync();
  bool UploadDBToStorageAsync();
  // Runs the transfers of `files` in the window; returns when all have ended.
  void RunTransfers(std::vector<records::DriveFile>& files);
  // The per-file operation; true when the version is stored.
  bool DownloadDriveFileAsync(records::DriveFile& file, const std::string& tag);
  // Whether a stored version may hold this content: the catalogue held versions when the run
  // began, or this run committed one with that md5Checksum. A first run thus asks the catalogue
  // only about content it stored itself.
  bool MayHoldContent(const std::string& md5);
  // Takes every entry of `file_id` out of the new snapshot.
  void LeaveSnapshot(const std::string& file_id, const std::string& name, const std::string& tag);
  void WriteConfigFile();
  // The group's two ends: the index and version rows of stored files in one transaction each;
  // each file recorded, or taken out of the snapshot when its rows were not committed.
  bool CommitRows(std::vector<DriveRowItem>& items);
  void EndRows(DriveRowItem& item, bool committed);

  // Pairing steps.
  std::vector<catalogue::BackupFileSnapshot> CreateInitialSnapshots(
      std::vector<records::DriveFile>& files);
  std::string GetItemParent(const records::DriveFile& file, bool shared);

  // Opening helpers.
  // The sync-state file from the storage when it is missing here and restore is on.
  void RestoreIfMissing(const std::string& blob_name, const std::string& path);
  void LoadPreviousSnapshotKeys();
  void DeleteUnloggedSnapshots(int32_t oldest_run);
  bool UploadLoggedSnapshots();
  std::string PendingMarkerPath() const;
  bool NamesNewSnapshot() const {
    return StoredVersionCount.load() != 0 || SnapshotChanged.load() || PreviousSnapshotId == 0 ||
           previous_unreadable_;
  }
  int32_t UnixNow() const;
  void ThrowIfCancelled() const;

  std::unique_ptr<DriveContentSync> content_;
  std::unique_ptr<DriveRowGroup> rows_;
  // The listed version of each item: the only version of a target a shortcut may share.
  std::unordered_map<std::string, int64_t> listed_versions_;
  int32_t new_number_ = 0;
  int32_t last_run_ = 0;
  std::set<int32_t> logged_snapshots_;
  bool pending_at_open_ = false;
  // The previous snapshot's file is gone or does not open: a row must not name it again.
  bool previous_unreadable_ = false;
  bool row_written_ = false;
  bool row_names_new_ = false;
  // An unstored item's entries could not be taken out: the snapshot must not be kept.
  std::atomic<bool> snapshot_unsound_{false};
  // Set by the pairing; true unless it read that no version was stored.
  bool versions_at_start_ = true;
  std::mutex committed_content_mutex_;
  std::unordered_set<std::string> committed_content_;  // md5Checksum of committed versions
};

}  // namespace backup
