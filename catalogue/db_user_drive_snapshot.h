#pragma once
// One snapshot of a user's Drive: domain/user/drives/snapshot_<number>.db9, one
// BackupFileSnapshot per file and folder as the Drive stood at one backup run. Two folder ids
// are no Drive folders: "0", the Trash view, and "SHAREDWITHME", where the items others shared
// with the user are filed. Every operation catches its failures, logs them on "SysLogger" and
// answers a default; InitDatabaseEx and GetAllDataKeys also keep the message in LastErrorMsg.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/backup_file_snapshot.h"
#include "catalogue/db_user_base.h"
#include "catalogue/restore_task.h"
#include "catalogue/ruv_drive_tree.h"
#include "docdb/client/zolt_collection.h"

namespace catalogue {

class DBUserDriveSnapshot : public DBUserBase {
 public:
  static constexpr size_t kInsertBatch = 5000;
  static constexpr int32_t kFolderListLimit = 2000;

  // A snapshot number of 0 names a new snapshot after the current time.
  DBUserDriveSnapshot(std::string root_path, const std::string& domain, const std::string& user_id,
                      std::string password, int32_t snapshot_number = 0);
  ~DBUserDriveSnapshot() override = default;

  const std::string& SharedWithMeFolderId() const { return shared_with_me_id_; }

  // All rows in one transaction; the number inserted, 0 on failure. The assigned UIDs are
  // written back into `rows`.
  int32_t InsertSnapshots(std::vector<BackupFileSnapshot>& rows);
  // Every row of the file id, in all folders; the number deleted, 0 on failure.
  int32_t DeleteFileById(const std::string& file_id);
  // Page `page` (from 1) of the files in `folder_id`, newest row first; "0" lists the trashed
  // files and folders of the whole snapshot, and a keyword search from `root_folder_id`
  // searches all of it.
  std::vector<BackupFileSnapshot> GetFiles(const std::string& folder_id, const std::string& keyword,
                                           int32_t page, const std::string& root_folder_id);
  // The number of pages of GetFiles' query; 1 when it has no rows, 0 on failure.
  int32_t GetFilePages(const std::string& folder_id, const std::string& keyword,
                       const std::string& root_folder_id);
  // The folders that are not trashed, by name, at most 2000; none on failure.
  std::optional<std::vector<BackupFileSnapshot>> GetAllFolders();
  // The rows filed directly under those folders (all rows for no folder).
  int32_t GetRestoreFileCount(const std::vector<OptionalText>& folder_ids);
  std::vector<BackupFileSnapshot> GetAllFiles();
  // Adds the selected rows below the tree's root (see drive_restore_tree.h). False for an empty
  // snapshot and on a failure, which leaves the tree as it was.
  bool GetRestoreFiles(const std::string& root_folder_id, RuvDriveTree& tree,
                       const RestoreSelection& selection);
  // Version key of every row to its UID (decimal), the first row of a key kept.
  std::unordered_map<std::string, std::string> GetAllDataKeys() override;

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override { rows_.reset(); }

 private:
  docdb::ZoltCollection<BackupFileSnapshot>& Rows();

  std::string shared_with_me_id_ = "SHAREDWITHME";
  std::optional<docdb::ZoltCollection<BackupFileSnapshot>> rows_;
};

}  // namespace catalogue
