#include "catalogue/db_user_task_snapshot.h"

#include <stdexcept>

#include "catalogue/restore_item_decode.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/invariant_date.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/query.h"
#include "google/task_list.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonArray;
using docdb::BsonExpression;
using docdb::BsonValue;
using docdb::Query;

std::string TaskSnapText(const OptionalText& text) {
  return text.value_or(std::string());
}

// A list's updated time as the server's culture reads it (a zone gives local time), at the
// precision the file keeps, so that an unchanged time compares equal to the stored one.
docdb::DateTime TaskSnapUpdated(const OptionalText& text) {
  if (!text || text->empty())
    return docdb::DateTime::MinValue();
  bool has_zone = false;
  std::optional<docdb::DateTime> parsed = docdb::InvariantDate::TryParse(*text, has_zone);
  if (!parsed)
    throw docdb::FormatException("The task list's updated time is not a date and time: " + *text);
  return (has_zone ? parsed->ToLocalTime() : *parsed).TruncateToMilliseconds();
}

// A list of texts as query values: an absent text is Null.
BsonArray TaskSnapValues(const std::vector<OptionalText>& texts) {
  BsonArray values;
  for (const OptionalText& text : texts)
    values.Add(text ? BsonValue(*text) : BsonValue::Null);
  return values;
}

}  // namespace

DBUserTaskSnapshot::DBUserTaskSnapshot(std::string root_path, const std::string& domain,
                                       const std::string& user_id, std::string password,
                                       int32_t snapshot_number)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_TASKS_SNAPSHOT, snapshot_number) {}

bool DBUserTaskSnapshot::InitDatabaseEx() {
  try {
    lists_.emplace(Database->GetCollection<SnapshotTaskList>());
    entries_.emplace(Database->GetCollection<SnapshotTasks>());
    lists_->EnsureIndex("List_id_index", BsonExpression::Create("$.Id"), true);
    entries_->EnsureIndex("Data_parentid_index", BsonExpression::Create("$.ParentId"), false);
    entries_->EnsureIndex("Data_keywords_index", BsonExpression::Create("$.Summary"), false);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

docdb::ZoltCollection<SnapshotTaskList>& DBUserTaskSnapshot::Lists() {
  if (!lists_)
    throw std::logic_error("The task snapshot is not open: " + DBFilePath());
  return *lists_;
}

docdb::ZoltCollection<SnapshotTasks>& DBUserTaskSnapshot::Entries() {
  if (!entries_)
    throw std::logic_error("The task snapshot is not open: " + DBFilePath());
  return *entries_;
}

std::vector<SnapshotTasks> DBUserTaskSnapshot::EntriesOfList(const std::string& task_list_id) {
  std::vector<SnapshotTasks> entries;
  for (SnapshotTasks& entry : Entries().Find(Query::EQ("$.ParentId", BsonValue(task_list_id)))) {
    if (TaskSnapText(entry.ParentId) == task_list_id)
      entries.push_back(std::move(entry));
  }
  return entries;
}

int32_t DBUserTaskSnapshot::DeleteLeftEntries(const std::vector<SnapshotTasks>& stored,
                                              const std::unordered_set<std::string>& kept_ids) {
  BsonArray uids;
  for (const SnapshotTasks& entry : stored) {
    if (!kept_ids.contains(TaskSnapText(entry.Id)))
      uids.Add(BsonValue(entry.UID));
  }
  if (uids.Count() == 0)
    return 0;
  // By UID: the ids of the list are matched exactly above, not by the engine's collation.
  return Entries().DeleteMany(Query::In("$._id", uids));
}

int32_t DBUserTaskSnapshot::SaveTaskList(const std::vector<google::TaskList>& lists) {
  if (lists.empty())
    return 0;
  try {
    Lists();  // refuses a closed file before a transaction is begun
    // Said once the removals are committed, never for a rolled-back one.
    std::vector<std::string> removals;
    int32_t changed = InTransaction([&] {
      std::vector<SnapshotTaskList> stored = Lists().Query().ToList();
      std::unordered_set<std::string> listed;
      int32_t count = 0;
      for (const google::TaskList& list : lists) {
        SnapshotTaskList row;
        row.Id = list.Id;
        row.Summary = list.Title;
        row.Updated = TaskSnapUpdated(list.Updated);
        const std::string id = TaskSnapText(list.Id);
        listed.insert(id);
        const SnapshotTaskList* match = nullptr;
        for (const SnapshotTaskList& candidate : stored) {
          if (TaskSnapText(candidate.Id) == id) {
            match = &candidate;
            break;
          }
        }
        if (match == nullptr) {
          if (Lists().Insert(row).AsInt32() > 0)
            ++count;
        } else if (match->Updated != row.Updated) {  // the clock values, whatever the kinds
          row.UID = match->UID;
          if (Lists().Update(row))
            ++count;
        }
      }
      for (const SnapshotTaskList& gone : stored) {
        const std::string id = TaskSnapText(gone.Id);
        if (listed.contains(id))
          continue;
        int32_t deleted = DeleteLeftEntries(EntriesOfList(id), {});
        if (deleted > 0) {
          removals.push_back("Deleted " + std::to_string(deleted) +
                             " task(s) from deleted task list: " + TaskSnapText(gone.Summary));
        }
        if (Lists().Delete(BsonValue(gone.UID))) {
          ++count;
          removals.push_back("Deleted task list: " + id);
        }
      }
      return count;
    });
    for (const std::string& removal : removals)
      Logger->info("{}", removal);
    return changed;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("SaveTaskList: {}", host::RuvUtilities::ToLogSummary(lists));
    return -1;
  }
}

std::vector<SnapshotTaskList> DBUserTaskSnapshot::GetTaskList() {
  try {
    return Lists().Query().ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

int32_t DBUserTaskSnapshot::SaveTasksToSnapshot(const std::string& task_list_id,
                                                const std::vector<SnapshotTasks>& entries) {
  try {
    for (const SnapshotTasks& entry : entries) {
      if (TaskSnapText(entry.ParentId) != task_list_id)
        throw std::invalid_argument("A task entry of another task list: " +
                                    TaskSnapText(entry.ParentId));
    }
    Entries();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      std::vector<SnapshotTasks> stored = EntriesOfList(task_list_id);
      std::unordered_map<std::string, const SnapshotTasks*> by_id;
      for (const SnapshotTasks& entry : stored)
        by_id.emplace(TaskSnapText(entry.Id), &entry);
      std::unordered_set<std::string> given_ids;
      int32_t changed = 0;
      for (const SnapshotTasks& entry : entries) {
        const std::string id = TaskSnapText(entry.Id);
        given_ids.insert(id);
        auto match = by_id.find(id);
        SnapshotTasks row = entry;
        if (match == by_id.end()) {
          row.UID = 0;
          if (Entries().Insert(row).AsInt32() > 0)
            ++changed;
        } else if (TaskSnapText(match->second->Etag) != TaskSnapText(entry.Etag)) {
          row.UID = match->second->UID;
          if (Entries().Update(row))
            ++changed;
        }
      }
      changed += DeleteLeftEntries(stored, given_ids);
      return changed;
    });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("SaveTasksToSnapshot: {}", host::RuvUtilities::ToLogSummary(entries));
    return -1;
  }
}

CataloguePage<SnapshotTasks> DBUserTaskSnapshot::GetSnapshotTasks(const std::string& task_list_id,
                                                                  const std::string& keyword,
                                                                  int32_t page) {
  CataloguePage<SnapshotTasks> out;
  try {
    std::vector<docdb::BsonExpressionPtr> filters;
    if (!task_list_id.empty())
      filters.push_back(Query::EQ("$.ParentId", BsonValue(task_list_id)));
    if (!keyword.empty())
      filters.push_back(Query::Contains("$.Summary", keyword));
    docdb::ZoltQueryable<SnapshotTasks> query = Entries().Query();
    if (filters.size() == 2)
      query.Where(Query::And(filters[0], filters[1]));
    else if (filters.size() == 1)
      query.Where(filters[0]);
    query.OrderByDescending("$._id");
    FillPage(out, query, page, RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetSnapshotTasks:  parent id = {}; keyword = {};", task_list_id, keyword);
  }
  return out;
}

int32_t DBUserTaskSnapshot::GetRestoreTaskCount(const TextList& task_list_ids) {
  try {
    if (!task_list_ids || task_list_ids->empty())
      return Entries().Count();
    return Entries().Count(Query::In("$.ParentId", TaskSnapValues(*task_list_ids)));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreTaskCount: {}", host::RuvUtilities::ToLogSummary(task_list_ids));
    return 0;
  }
}

std::vector<SnapshotTasks> DBUserTaskSnapshot::GetRestoreSnapshotTasks(
    const RestoreSelection& selection) {
  std::vector<SnapshotTasks> gathered;
  try {
    if (selection.IsAll) {
      gathered = Entries().Query().ToList();
    } else {
      if (selection.Groups && !selection.Groups->empty()) {
        std::unordered_set<std::string> lists;
        for (const OptionalText& group : *selection.Groups)
          lists.insert(TaskSnapText(group));
        for (SnapshotTasks& entry :
             Entries().Find(Query::In("$.ParentId", TaskSnapValues(*selection.Groups)))) {
          if (lists.contains(TaskSnapText(entry.ParentId)))
            gathered.push_back(std::move(entry));
        }
      }
      if (selection.Items && !selection.Items->empty()) {
        std::vector<OptionalText> keys;
        std::unordered_set<std::string> wanted;
        for (const OptionalText& item : *selection.Items) {
          OptionalText key = item ? OptionalText(RestoreItemDecode(*item)) : std::nullopt;
          wanted.insert(TaskSnapText(key));
          keys.push_back(std::move(key));
        }
        for (SnapshotTasks& entry : Entries().Find(BsonExpression::Create(
                 "$.ParentId + $.Id + $.Etag IN @0", {TaskSnapValues(keys)}))) {
          if (wanted.contains(entry.UniqueIndexed()))
            gathered.push_back(std::move(entry));
        }
      }
    }
  } catch (const std::exception& e) {
    Logger->trace("{}", host::ErrorText(e));
    SetLastErrorMsg(e.what());
    return gathered;
  }
  std::unordered_set<std::string> seen;
  std::vector<SnapshotTasks> unique;
  for (SnapshotTasks& entry : gathered) {
    if (seen.insert(entry.UniqueIndexed()).second)
      unique.push_back(std::move(entry));
  }
  return unique;
}

std::unordered_map<std::string, std::string> DBUserTaskSnapshot::GetAllDataKeys() {
  std::unordered_map<std::string, std::string> keys;
  try {
    for (const SnapshotTasks& entry : Entries().FindAll())
      keys.emplace(entry.UniqueIndexed(), std::to_string(entry.UID));
  } catch (const std::exception& e) {
    LogKept(e);
  }
  return keys;
}

}  // namespace catalogue
