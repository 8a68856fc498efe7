#pragma once
// A user's task versions: domain/user/tasks/tasks.db9, one TaskData per (task list, task, etag),
// never updated in place. Failures are caught and logged on "SysLogger"; DeleteHistoryData
// passes its failure on after logging. Keys reach the engine only as query parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/db_user_base.h"
#include "catalogue/task_data.h"
#include "docdb/client/zolt_collection.h"
#include "records/google_task.h"

namespace catalogue {

class DBUserTasks : public DBUserBase {
 public:
  DBUserTasks(std::string root_path, const std::string& domain, const std::string& user_id,
              std::string password);
  ~DBUserTasks() override = default;

  // Stores the tasks of one list that are not stored yet, in one transaction; the number
  // inserted, -1 on failure (nothing kept). The caller's tasks lose their self and web view
  // links, which are never stored.
  int32_t SaveTaskData(const std::string& task_list_id, std::vector<records::GoogleTask>& tasks);
  // The version with exactly that key, or none.
  std::optional<TaskData> GetTaskData(const std::string& key);
  // The versions with those keys (exact match), in stored order; empty on failure.
  std::vector<TaskData> GetTaskJsonDatas(const std::vector<std::string>& keys);
  // Deletes the versions with exactly those keys in one transaction; the number deleted.
  int32_t DeleteHistoryData(const std::vector<std::string>& keys) override;

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override { tasks_.reset(); }

 private:
  docdb::ZoltCollection<TaskData>& Tasks();

  std::optional<docdb::ZoltCollection<TaskData>> tasks_;
};

}  // namespace catalogue
