#pragma once
// The task lists and task entries of one backup run: domain/user/tasks/snapshot_<n>.db9. A run's
// file starts as a copy of the previous one and is brought up to date list by list. Failures are
// caught and logged on "SysLogger"; ids and keys reach the engine only as query parameters, and
// the engine's matches (which ignore case) are checked again exactly.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/catalogue_page.h"
#include "catalogue/db_user_base.h"
#include "catalogue/restore_task.h"
#include "catalogue/snapshot_task_list.h"
#include "catalogue/snapshot_tasks.h"
#include "docdb/client/zolt_collection.h"

namespace google {
struct TaskList;  // google/task_list.h, which the callers have
}  // namespace google

namespace catalogue {

class DBUserTaskSnapshot : public DBUserBase {
 public:
  // A snapshot number of 0 names a new snapshot after the current time.
  DBUserTaskSnapshot(std::string root_path, const std::string& domain, const std::string& user_id,
                     std::string password, int32_t snapshot_number = 0);
  ~DBUserTaskSnapshot() override = default;

  // Makes the stored lists those of `lists` in one transaction: new ones inserted, ones whose
  // updated time changed rewritten, the others removed with their entries. The number of list
  // rows inserted, rewritten or removed; 0 for no lists, -1 on failure (nothing kept).
  int32_t SaveTaskList(const std::vector<google::TaskList>& lists);
  std::vector<SnapshotTaskList> GetTaskList();
  // Makes the stored entries of list `task_list_id` exactly `entries` (all of that list) in one
  // transaction: new tasks inserted, changed etags rewritten, tasks that left deleted; an empty
  // `entries` clears the list. Entries of other lists are never touched, and an entry of another
  // list is refused. The number of entries inserted, rewritten or deleted; -1 on failure (nothing
  // kept).
  int32_t SaveTasksToSnapshot(const std::string& task_list_id,
                              const std::vector<SnapshotTasks>& entries);
  // Newest first; a blank id or keyword does not filter. Pages count from 1.
  CataloguePage<SnapshotTasks> GetSnapshotTasks(const std::string& task_list_id,
                                                const std::string& keyword, int32_t page);
  // The entries of those lists; of every list when none is given. 0 on failure.
  int32_t GetRestoreTaskCount(const TextList& task_list_ids);
  // The selected entries, one per key, in order of first selection.
  std::vector<SnapshotTasks> GetRestoreSnapshotTasks(const RestoreSelection& selection);
  // Key (ParentId + Id + Etag) to the entry's UID in decimal; the first entry of a key wins.
  std::unordered_map<std::string, std::string> GetAllDataKeys() override;

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override {
    lists_.reset();
    entries_.reset();
  }

 private:
  docdb::ZoltCollection<SnapshotTaskList>& Lists();
  docdb::ZoltCollection<SnapshotTasks>& Entries();

  std::optional<docdb::ZoltCollection<SnapshotTaskList>> lists_;
  std::optional<docdb::ZoltCollection<SnapshotTasks>> entries_;
};

}  // namespace catalogue
