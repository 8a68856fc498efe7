#pragma once
// The restore of Drive items, shared by the restorer of a user's Drive backup and that of a
// shared drive's backup, which differ only in their source catalogues (the hooks below) and in
// the texts and failure rule of DriveRestoreTexts. Everything lands in a new top folder of the
// target (a user's My Drive, or a shared drive when a drive id is given) under which the selected
// tree is made again; then the files are uploaded, at most WorkThreads (1 to 12) at a time. Every
// folder and file has one result row. Used for one task, from one thread; the uploads run on a
// bulkhead of their own.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/ruv_drive_tree.h"
#include "google/google_drive_api.h"
#include "records/drive_file.h"
#include "restore/landed_index.h"
#include "restore/restore_base.h"

namespace restore {

// What differs between the two Drive restorers besides their catalogues.
struct DriveRestoreTexts {
  const char* ItemNotFound;         // a version key of Items the catalogue does not hold
  const char* FolderCancelPersist;  // cancelled rows of the folder phase not all written
  const char* UploadCancelPersist;  // cancelled rows of the upload phase not all written
  // A failed upload (other than a cancellation) becomes the row's text without being logged,
  // instead of being logged and passed to the upload task.
  bool UploadFailureIsResult;
};

// A file ready for upload: its metadata and the local file holding its content.
struct PreparedDriveFile {
  records::DriveFile Metadata;
  std::string ContentPath;
};

class DriveRestoreBase : public RestoreBase {
 public:
  void StartRestoreAsync(std::stop_token stop) override;
  std::vector<catalogue::RestoreLog> SettleInFlight(const std::vector<catalogue::RestoreLog>& rows,
                                                    const RestoreJournal& journal,
                                                    std::stop_token stop) override;

  // "UUID_42", "uuid_42" and "42" name the stored version with UID 42; numbers below 1 do not.
  static bool TryParseUidItem(const std::string& text, int32_t& uid);
  static std::string BuildVersionKey(const std::string& file_id, int64_t version);
  static catalogue::BackupFile CloneBackupFile(const catalogue::BackupFile& version);
  // The version key of every file below `node`.
  static void CollectRestoreFileKeys(const catalogue::RuvDriveNode& node,
                                     std::set<std::string>& keys);

 protected:
  DriveRestoreBase(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                   std::string account, std::string target_label,
                   std::optional<std::string> target_drive_id, catalogue::RestoreJobDomain& task,
                   const DriveRestoreTexts& texts);

  // The source catalogue of stored versions, open from OpenDriveDatabase (which throws its last
  // error text) until CloseDriveDatabase.
  virtual void OpenDriveDatabase() = 0;
  virtual void CloseDriveDatabase() = 0;
  virtual std::string SourceTempFolder() const = 0;
  // Adds the snapshot's selected items below the tree's root; opens and closes the snapshot
  // catalogue, throwing its last error text when it does not open.
  virtual void AddSnapshotItems(catalogue::RuvDriveTree& tree) = 0;
  virtual std::optional<catalogue::BackupFile> GetFileDataByUId(int32_t uid) = 0;
  virtual std::optional<catalogue::BackupFile> GetFileData(const std::string& key) = 0;
  virtual std::vector<catalogue::BackupFile> GetFileDatas(const std::vector<std::string>& keys) = 0;

  catalogue::RuvDriveTree GetRestoreDatasFromDriveAsync();
  void AppendDirectRestoreItems(catalogue::RuvDriveTree& tree);
  // Reads the version's content and metadata from the storage into a temporary file. A
  // cancellation passes as such; every other failure is "Could not retrive drive file: ...".
  PreparedDriveFile PrepairFileAsync(const std::string& parent_id, catalogue::BackupFile& version);
  // "success", or why the file was not restored. `row` is marked in flight just before the
  // upload.
  std::string UploadDriveFileAsync(const std::string& parent_id, catalogue::BackupFile& version,
                                   catalogue::RestoreLog& row);

 private:
  struct Run;

  // The rows of the tree, folders in pre-order each followed by its files; `folders` and
  // `files` receive the rows' nodes by row position (null where the row is of the other kind).
  std::vector<catalogue::RestoreLog> MakeRows(const catalogue::RuvDriveTree& tree,
                                              std::vector<catalogue::RuvDriveNode*>& nodes) const;
  void CreateFolders(Run& run);
  void UploadFiles(Run& run);
  // One upload task; true when a cancellation ended it.
  bool UploadOne(catalogue::RestoreLog& row, catalogue::BackupFile& version);
  void FailPending(std::vector<catalogue::RestoreLog>& rows, const std::vector<size_t>& which,
                   const std::string& text, const char* persist_failure);
  bool IsCancellation(const std::exception& e) const;
  // The folder's look-up for one item, setting `found` when it finds a copy already there (the
  // copy is then claimed, and the send is not a new confirmation).
  static google::LandedLookup LookupNotingFound(LandedIndex& index, const std::string& fingerprint,
                                                bool& found);
  // What landed in a folder this run made, told by name and kind.
  LandedIndex& FolderIndex(const std::string& folder_id);
  // Uploads of one name into one folder go one after another, so that a look-up after a send
  // in doubt never takes the copy of another upload still waiting for its answer.
  std::shared_ptr<std::mutex> NameLock(const std::string& folder_id, const std::string& name);
  // The stored metadata of a version, parsed.
  records::DriveFile ReadStoredMetadata(const catalogue::BackupFile& version);
  // A content file of this task no upload holds: one given back, else a new name. Making and
  // unlinking a file per upload cost more than a small file's own bytes.
  std::string TakeContentFile();
  void GiveBackContentFile(const std::string& path);
  // Deletes every content file taken; after the uploads have ended.
  void RemoveContentFiles();

  std::string account_;
  std::string target_label_;
  std::optional<std::string> target_drive_id_;
  const DriveRestoreTexts& texts_;
  std::unique_ptr<google::GoogleDriveApi> drive_api_;

  std::mutex indexes_mutex_;
  std::map<std::string, std::unique_ptr<LandedIndex>> indexes_;
  std::map<std::string, std::shared_ptr<std::mutex>> name_locks_;

  std::mutex content_files_mutex_;
  std::vector<std::string> content_files_;  // every one taken
  std::vector<std::string> free_content_files_;
};

}  // namespace restore
