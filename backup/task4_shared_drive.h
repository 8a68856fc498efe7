#pragma once
// The backup of one shared drive in one run, acting as the domain's administrator: the previous
// snapshot is cloned and edited item by item, each new or changed item's current version goes to
// the storage (data object and ".json" metadata object) and into drivefiles.db9, the run's row
// goes into the snapshot log and the snapshot number into "shareddrive.cfg". StartBackupAsync
// lets no error out. Guarantees: a kept snapshot lists only items with a stored version; the log
// row names a kept file; snapshot numbers and row times are never reused; transfers run in a
// window of the task's own (2 x BackupThreads + 1), each item at most once per run.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backuper_base.h"

namespace catalogue {
class BackupTeamFile;
class DBLocalIndex;
class DBTeamDrive;
class DBTeamSnapshot;
class DBTeamSnapshotLogs;
}  // namespace catalogue
namespace google {
class GoogleDriveApi;
}
namespace records {
struct DriveFile;
}

namespace backup {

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

  // Replaces the item's snapshot rows by one per parent; the number inserted, 0 on failure (an
  // error row "Save to snapshot failed: ..."). An empty parent list only deletes.
  int32_t SaveToSnapshotDB(const catalogue::BackupTeamFile& record,
                           const std::vector<std::string>& parents, bool trashed, bool starred);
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

 private:
  bool OpenDBAsync();
  bool OpenDBSteps();
  // Fetches the catalogue file from the storage when it is missing here and restore is on.
  void RestoreIfMissing(const std::string& local_path, const std::string& blob_name);
  bool SyncFromGoogleAsync();
  bool SyncFilesFromTeamDriveAsync();
  // Deletes the rows of the items no longer listed; false when rows were due and none went.
  bool RemoveDeletedRows(const std::vector<records::DriveFile>& listing);
  // Runs the items in the task's own window; waits for all of them.
  void TransferInWindow(std::vector<records::DriveFile> items);
  // The per-file handler: DownloadSharedDriveFileAsync, no exception let out.
  void RunItem(const records::DriveFile& item, int32_t thread_no);
  void DownloadSharedDriveFileAsync(const records::DriveFile& item, int32_t thread_no);
  // The version's object name in the drive's folder: the id's key and the version.
  std::string ObjectName(const std::string& id, int64_t version) const;
  // Deletes every row of the item from the new snapshot; SnapshotChangeCount falls by the
  // number deleted, never below 0.
  void RollbackRows(const std::string& file_id, const std::string& tag);
  bool CloseDBAsync(bool delete_snapshot);
  bool UploadDBToStorageAsync();
  void WriteConfigFile();
  void SafeDeleteFileAsync(const std::string& path);
  void ReleaseResources();
  void ThrowIfCancelled() const;
  int32_t UnixNow() const;

  // The catalogue files are used by one caller at a time; the transfers share them.
  std::mutex catalogue_mutex_;
  int32_t new_number_ = 0;
  int32_t last_run_ = 0;
  bool row_written_ = false;
  bool data_changed_ = false;  // a version row went into drivefiles.db9 (folders included)
};

}  // namespace backup
