#pragma once
// One snapshot of a shared drive: domain/teamdrives/<drive>/snapshot_<N>.db9, one
// BackupFileSnapshot per (parent folder, item) pair, kept up to date file by file by the backup
// task. Operations catch their own failures, log them on "SysLogger" and answer a default; the
// multi-row writes run in one transaction and roll it back first, so a failed or killed write
// changes nothing. Values reach queries only as parameters. The file must be open (OpenDB).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/backup_file_snapshot.h"
#include "catalogue/db_team_drive_base.h"
#include "catalogue/restore_task.h"
#include "catalogue/stored_values.h"
#include "docdb/client/zolt_collection.h"
#include "host/ruv_utilities.h"

namespace catalogue {

class RuvDriveTree;

class DBTeamSnapshot : public DBTeamDriveBase {
 public:
  static constexpr int32_t kMaxFolders = 1200;
  static constexpr const char* kTrashFolder = "0";

  // A snapshot number of 0 names a new snapshot after the current time.
  DBTeamSnapshot(std::string root_path, const std::string& domain, const std::string& drive_id,
                 std::string password, int32_t snapshot_number);
  ~DBTeamSnapshot() override = default;

  // The first kMaxFolders folders that are not trashed, in id order, then by Name.
  std::vector<BackupFileSnapshot> GetAllFolders();
  // Every row, in id order.
  std::vector<BackupFileSnapshot> GetAllFiles();
  // The number of rows deleted; 0 on failure.
  int32_t BatchDeleteFileByIDs(const std::vector<int32_t>& uids);
  // The row filed under the folder for the file; none for an empty folder id.
  std::optional<BackupFileSnapshot> GetSnapshotItem(const std::string& folder_id,
                                                    const std::string& file_id);
  // Replaces every row of the item's file by one clone of `item` per parent folder (the item's
  // UID should be 0, so that each clone gets a new id). The number inserted; 0 on failure, with
  // the file's previous rows kept.
  int32_t InsertSnapshots(const std::vector<std::string>& parent_ids,
                          const BackupFileSnapshot& item);
  // One item's rows for InsertSnapshotGroup.
  struct ItemRows {
    std::vector<std::string> ParentIds;
    BackupFileSnapshot Item;
  };
  // InsertSnapshots for each item in turn, in one transaction: the number inserted for each;
  // none on failure, with every file's previous rows kept.
  std::optional<std::vector<int32_t>> InsertSnapshotGroup(const std::vector<ItemRows>& items);
  // Deletes every row of the files named by the map's keys; its values are not read. The number
  // deleted; 0 on failure, nothing deleted.
  template <class FileMap>
  int32_t RemoveFiles(const FileMap& files) {
    std::vector<std::string> file_ids;
    file_ids.reserve(files.size());
    for (const auto& entry : files)
      file_ids.push_back(entry.first);
    return RemoveFileIds(file_ids, host::RuvUtilities::ToLogSummary(files));
  }

  // A folder's files (F "0": the trashed files and folders of the whole snapshot; an empty F: the
  // files of the whole snapshot), Name containing the keyword when it is given; a keyword search
  // from the root folder covers the whole snapshot. Newest row first, RowsPerPage a page from 1.
  int32_t GetFilePages(const OptionalText& folder_id, const OptionalText& keyword,
                       const OptionalText& root_id);
  std::vector<BackupFileSnapshot> GetFiles(const OptionalText& folder_id,
                                           const OptionalText& keyword, int32_t page,
                                           const OptionalText& root_id);
  // The rows filed directly under the folders; every row for an absent or empty list.
  int32_t GetRestoreSharedFileCount(const TextList& folder_ids);
  // Adds the selected rows below the tree's root; false for an empty snapshot or a failure.
  bool GetRestoreFiles(const std::string& root_id, RuvDriveTree& tree,
                       const RestoreSelection& selection);
  // Every row's version key with the UID of its first row.
  std::unordered_map<std::string, int32_t> GetAllFileKeys();

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override { rows_.reset(); }

 private:
  int32_t RemoveFileIds(const std::vector<std::string>& file_ids, const std::string& summary);
  // Inside a transaction: the file's rows replaced by the clones; the number inserted.
  int32_t ReplaceFileRows(const std::vector<std::string>& parent_ids,
                          const BackupFileSnapshot& item);
  docdb::ZoltQueryable<BackupFileSnapshot> FolderQuery(const OptionalText& folder_id,
                                                       const OptionalText& keyword,
                                                       const OptionalText& root_id);
  docdb::ZoltCollection<BackupFileSnapshot>& Rows();

  std::optional<docdb::ZoltCollection<BackupFileSnapshot>> rows_;
};

}  // namespace catalogue
