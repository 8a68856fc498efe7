#pragma once
// The backup of one shared drive in one run, acting as the domain's administrator: the previous
// snapshot is cloned and edited in groups of items, each new or changed item's current version goes
// to the storage (data object and ".json" metadata object) and into drivefiles.db9, the run's row
// goes into the snapshot log and the snapshot number into "shareddrive.cfg". StartBackupAsync
// lets no error out. Guarantees: a kept snapshot lists only items with a stored version; the log
// row names a kept file; snapshot numbers and row times are never reused; a catalogue file a
// failed run changed goes up with a later run (marker "upload.pending"); transfers run in a
// window of the task's own (2 x BackupThreads + 1), each item at most once per run, and hand the
// rows of stored items to one group (DriveRowGroup) committed once their objects are stored.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "backup/backuper_base.h"
#include "backup/drive_row_group.h"
#include "catalogue/db_team_snapshot.h"

namespace catalogue {
class BackupTeamFile;
class DBLocalIndex;
class DBTeamDrive;
class DBTeamSnapshotLogs;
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

class Task4SharedDrive : public BackuperBase {
 public:
  // `account` is the administrator the Drive client impersonates; `exps` the domain's filter
  // texts (none: an argument error naming "exps"; a text that does not compile: the filter
  // language's format error). The clock drives retry waits and the run's times (tests).
  Task4SharedDrive(std::shared_ptr<catalogue::DBDomainBackup> dbBackup, const std::string& account,
                   BackupTask backuptask, const std::optional<std::vector<std::string>>& exps,
                   std::shared_ptr<google::Clock> clock = nullptr);
  ~Task4SharedDrive() override;

  void StartBackupAsync(std::stop_token stop) override;

  // Queues the replacement of the item's snapshot rows by one per parent (an empty parent list
  // only deletes). Queued rows are written in groups (WriteSnapshotRows), each item's as its own
  // call would: its failure is an error row "Save to snapshot failed: ..." and keeps its rows.
  void SaveToSnapshotDB(const catalogue::BackupTeamFile& record,
                        const std::vector<std::string>& parents, bool trashed, bool starred);
  // The most items queued before they are written.
  static constexpr size_t kSnapshotGroupSize = 256;
  // An unsupported MIME type or a matching filter rule (logged at debug level).
  bool IsDriveFileFiltered(const records::DriveFile& file) const;
  bool FilterFile(const records::DriveFile& file) const;
  // The listing predicate: true when the item leaves the listing. Folders always stay.
  bool IsRemovedFromListing(const records::DriveFile& file) const;
  // Inserts this run's row naming the new snapshot; false (with an error row) when refused.
  bool SaveSnapshotLog();

  // The number of this run's snapshot; 0 before it is made.
  int32_t NewSnapshotNumber() const { return new_number_; }

  using BackuperBase::IsCompress;

  std::string ConfigFileName = "shareddrive.cfg";
  std::unique_ptr<catalogue::DBTeamDrive> TeamDriveDb;
  std::unique_ptr<catalogue::DBTeamSnapshot> SnapshotDb;
  std::unique_ptr<catalogue::DBTeamSnapshotLogs> SnapshotLogsDb;
  std::unique_ptr<catalogue::DBLocalIndex> LocalIndexDb;
  std::unique_ptr<google::GoogleDriveApi> DriveApi;  // made by the constructor
  std::string ConfigFilePath;
  std::array<std::string, 2> UnsupportedMimeTypes = {"application/vnd.google-apps.map",
                                                     "application/vnd.google-apps.site"};
  std::vector<DriveFilterExpression> FilterExpressions;
  int32_t PreviousSnapshotId = 0;
  std::atomic<int32_t> StoredVersionCount{0};
  std::atomic<int32_t> SnapshotChangeCount{0};
  bool SnapshotUnchanged = false;
  std::string RootFolderId;
  std::string PageToken;
  int64_t SyncNumber = 0;
  // When the rows of stored items are committed; read when the transfers begin.
  DriveRowGroup::Limits RowGroupLimits;

 private:
  bool OpenDBAsync();
  // Fetches the sync-state file from the storage when it is missing here and restore is on.
  void RestoreIfMissing(const std::string& local_path, const std::string& blob_name);
  // Deletes the snapshot files above the oldest logged run that no row names (failed or killed
  // runs'); no later row will name them.
  void DeleteUnloggedSnapshots(int32_t oldest_run);
  bool SyncFromGoogleAsync();
  bool SyncFilesFromTeamDriveAsync();
  // Gives an item whose parents are none of the listed folders the drive's top (logged).
  void PlaceUnseenParents(std::vector<records::DriveFile>& listing);
  // Runs the items in the task's own window of 2 x BackupThreads + 1; waits for all of them.
  void TransferInWindow(const std::vector<records::DriveFile>& items);
  // The per-file handler: DownloadSharedDriveFileAsync, no exception let out.
  void RunItem(const records::DriveFile& item, DriveContentSync& content);
  void DownloadSharedDriveFileAsync(const records::DriveFile& item, DriveContentSync& content);
  // Whether the catalogue holds that version of the file.
  bool IsVersionStored(const std::string& file_id, int64_t version);
  // The group's two ends: the index and version rows of stored items, one transaction each; each
  // item counted, or its snapshot rows taken out when its rows were not committed.
  bool CommitRows(std::vector<DriveRowItem>& items);
  void EndRows(DriveRowItem& item, bool committed);
  // Deletes every row of the item from the new snapshot; SnapshotChangeCount falls by the
  // number deleted, never below 0, or rises by it when the rows were the previous snapshot's
  // (`cloned`): then they are a deletion, not an undone write.
  void RollbackRows(const std::string& file_id, const std::string& tag, bool cloned = false);
  // Writes the queued snapshot rows in one transaction, or item by item when that is refused;
  // SnapshotChangeCount rises by the rows inserted. Under catalogue_mutex_. The new snapshot
  // counts only once its log row is written, so rows queued for a while change no promise; they
  // are written with each commit of the row group, before a rollback and after the transfers.
  void WriteSnapshotRows();
  // Closes the four files; deletes the new snapshot unless a log row of this run names it.
  bool CloseDBAsync();
  bool UploadDBToStorageAsync();
  // Uploads each logged snapshot the storage lacks and that is here.
  bool UploadLoggedSnapshots();
  void WriteConfigFile();
  void SafeDeleteFileAsync(const std::string& path);
  std::string PendingMarkerPath() const;
  void ReleaseResources();
  void ThrowIfCancelled() const;
  int32_t UnixNow() const;

  // The catalogue files are used by one caller at a time; the transfers share them. Taken after
  // the row group's own lock, never before it.
  std::mutex catalogue_mutex_;
  std::unique_ptr<DriveRowGroup> rows_;  // during the transfers
  // Snapshot rows not yet written; under catalogue_mutex_.
  std::vector<catalogue::DBTeamSnapshot::ItemRows> queued_snapshot_rows_;
  // The listed version of each item, filtered ones included: the only version of a target a
  // shortcut may share.
  std::unordered_map<std::string, int64_t> listed_versions_;
  int32_t new_number_ = 0;
  int32_t last_run_ = 0;
  std::set<int32_t> logged_snapshots_;  // the numbers the rows name at open
  bool pending_at_open_ = false;        // an earlier run left writes not all uploaded
  bool row_written_ = false;
};

}  // namespace backup
