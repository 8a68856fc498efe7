/*
 * Collects the versions of a user's tasks as serialized JSON, adding a row only when its key is
 * not stored yet. SaveTaskData builds the key from list, task and etag, and the read and delete
 * methods find rows by that same key. Tasks() guards access to the collection, which
 * InitDatabaseEx opens, and both writing methods call it before they begin a transaction.
 */
#include "catalogue/db_user_tasks.h"

#include <stdexcept>

#include "catalogue/keyed_rows.h"
#include "docdb/document/bson_expression.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;

// Both expressions must join the same fields in the same order as the index in InitDatabaseEx and
// as the row's UniqueIndexed(), or stored versions would not be found.
constexpr ConstantText kTasksKeyEquals = "$.ParentId + $.Id + $.Etag = @0";
constexpr ConstantText kTasksKeyIn = "$.ParentId + $.Id + $.Etag IN @0";

bool TasksFilled(const std::optional<std::string>& text) {
  return text.has_value() && !text->empty();
}

}  // namespace

DBUserTasks::DBUserTasks(std::string root_path, const std::string& domain,
                         const std::string& user_id, std::string password)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_TASKS) {}

bool DBUserTasks::InitDatabaseEx() {
  try {
    tasks_.emplace(Database->GetCollection<TaskData>());
    tasks_->EnsureIndex("Tasks_index", BsonExpression::Create("$.ParentId + $.Id + $.Etag"), true);
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

docdb::ZoltCollection<TaskData>& DBUserTasks::Tasks() {
  if (!tasks_)
    throw std::logic_error("The tasks catalogue is not open: " + DBFilePath());
  return *tasks_;
}

int32_t DBUserTasks::SaveTaskData(const std::string& task_list_id,
                                  std::vector<records::GoogleTask>& tasks) {
  try {
    Tasks();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      int32_t inserted = 0;
      for (records::GoogleTask& task : tasks) {
        task.SelfLink.reset();
        task.WebViewLink.reset();
        TaskData row;
        row.ParentId = task_list_id;
        row.Id = task.Id;
        // Without an etag the updated time takes its place in the key, so a later change still
        // makes a new version. List "L1", task "T1", no etag and the updated text "U2" give the
        // key "L1T1U2".
        row.Etag = TasksFilled(task.ETag) ? task.ETag : task.Updated;
        row.Data = records::JsonSerializer::Serialize(
            task, records::GoogleBackupJson::GetTypeInfo<records::GoogleTask>());
        row.BackupAt = docdb::DateTime::Now();
        const std::string title = task.Title.value_or(std::string());
        // Looking first turns a stored version into a skip, whereas an insert that threw on the
        // duplicate key would roll back the whole batch. Two new tasks and one stored one return
        // 2.
        if (Tasks().Exists(
                BsonExpression::Create(kTasksKeyEquals.Str(), {BsonValue(row.UniqueIndexed())}))) {
          Logger->trace("\t\t{}: Task exists", title);
          continue;
        }
        if (Tasks().Insert(row).AsInt32() < 1)
          continue;
        ++inserted;
        Logger->trace("\t\t{}: Task inserted", title);
      }
      return inserted;
    });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("SaveTaskData: {}", host::RuvUtilities::ToLogSummary(tasks));
    return -1;
  }
}

std::optional<TaskData> DBUserTasks::GetTaskData(const std::string& key) {
  try {
    // The lookup takes a list of keys, so the single key goes in as a list of one and the first
    // row found is the answer.
    std::vector<TaskData> rows = RowsWithKeys(Tasks(), kTasksKeyIn, {key});
    if (rows.empty())
      return std::nullopt;
    return std::move(rows.front());
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetEventOrTaskData: id = {}", key);
    return std::nullopt;
  }
}

std::vector<TaskData> DBUserTasks::GetTaskJsonDatas(const std::vector<std::string>& keys) {
  try {
    return RowsWithKeys(Tasks(), kTasksKeyIn, keys);
  } catch (const std::exception& e) {
    Logger->trace("{}", host::ErrorText(e));
    SetLastErrorMsg(e.what());
    return {};
  }
}

int32_t DBUserTasks::DeleteHistoryData(const std::vector<std::string>& keys) {
  try {
    Tasks();
    // The rows are looked up and deleted within one transaction, and the deletion goes by their
    // UIDs. A key that matches no row adds nothing to the count.
    return InTransaction(
        [&] { return DeleteRowsByUid(Tasks(), RowsWithKeys(Tasks(), kTasksKeyIn, keys)); });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("DeleteHistoryData: {}", host::RuvUtilities::ToLogSummary(keys));
    throw;
  }
}

}  // namespace catalogue
