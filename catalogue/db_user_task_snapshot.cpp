/*
 * Keeps one backup run's copy of a user's task lists and their tasks, and serves it for browsing
 * and restoring. The two save methods compare incoming rows with the stored ones inside a
 * transaction, write what is new or changed and delete what is gone. SaveTaskList decides which
 * lists exist and removes the tasks of lists that left, while SaveTasksToSnapshot works within a
 * single list. The collections exist only between InitDatabaseEx and DisposeCollections, and
 * Lists() and Entries() throw outside that span.
 */
#include "catalogue/db_user_task_snapshot.h"

#include <stdexcept>

#include "catalogue/keyed_rows.h"
#include "catalogue/restore_selection_rows.h"
#include "catalogue/snapshot_row_sync.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/invariant_date.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/query.h"
#include "google/task_list.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;
using docdb::Query;

std::string TaskSnapText(const OptionalText& text) {
  return text.value_or(std::string());
}

// A list's updated time as the server's culture reads it (a zone gives local time), at the
// precision the file keeps, so that an unchanged time compares equal to the stored one.
docdb::DateTime TaskSnapUpdated(const OptionalText& text) {
  // An absent or empty time becomes the minimum date-time instead of an error. Text that is
  // present but cannot be parsed throws, and that fails the whole SaveTaskList call.
  if (!text || text->empty())
    return docdb::DateTime::MinValue();
  bool has_zone = false;
  std::optional<docdb::DateTime> parsed = docdb::InvariantDate::TryParse(*text, has_zone);
  if (!parsed)
    throw docdb::FormatException("The task list's updated time is not a date and time: " + *text);
  // A time read as 10:00:00.1234567 becomes 10:00:00.123. Kept whole, it would differ from the
  // stored value on each run, and the list would be rewritten and counted as changed every time.
  return (has_zone ? parsed->ToLocalTime() : *parsed).TruncateToMilliseconds();
}

// The three texts are joined without a separator: list "L1", task "T1" and etag "E1" match the key
// "L1T1E1". The order has to stay the one in which the selection's keys are built.
constexpr ConstantText kTaskSnapKeyIn = "$.ParentId + $.Id + $.Etag IN @0";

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
    // Many entries share a ParentId or a Summary, so these two indexes are declared with false,
    // unlike the one on the list id.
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

int32_t DBUserTaskSnapshot::SaveTaskList(const std::vector<google::TaskList>& lists) {
  // An empty vector returns before the file is touched, so it does not remove the stored lists.
  // SaveTasksToSnapshot differs here: no entries means that the list is cleared.
  if (lists.empty())
    return 0;
  try {
    Lists();  // refuses a closed file before a transaction is begun
    // Said once the removals are committed, never for a rolled-back one.
    std::vector<std::string> removals;
    int32_t changed = InTransaction([&] {
      std::vector<SnapshotTaskList> rows;
      for (const google::TaskList& list : lists) {
        SnapshotTaskList row;
        row.Id = list.Id;
        row.Summary = list.Title;
        row.Updated = TaskSnapUpdated(list.Updated);
        rows.push_back(std::move(row));
      }
      // Rows are matched by list id, and only the updated time decides on a rewrite. With A, B and
      // C stored, and A unchanged, B with a new time and D coming in, B and D are written and C is
      // gone. The result is 2 + 1 = 3, however many tasks C had.
      SnapshotSyncOutcome<SnapshotTaskList> outcome = WriteSnapshotRows(
          Lists(), Lists().Query().ToList(), rows,
          [](const SnapshotTaskList& row) { return TaskSnapText(row.Id); },
          [](const SnapshotTaskList& was, const SnapshotTaskList& now) {
            return was.Updated != now.Updated;  // the clock values, whatever the kinds
          });
      return outcome.written +
             DeleteGoneLists(
                 Lists(), Entries(), outcome.gone, removals,
                 [](const SnapshotTaskList& gone, int32_t tasks) {
                   return "Deleted " + std::to_string(tasks) +
                          " task(s) from deleted task list: " + TaskSnapText(gone.Summary);
                 },
                 [](const SnapshotTaskList& gone) {
                   return "Deleted task list: " + TaskSnapText(gone.Id);
                 });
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
    // The check runs over all entries before the transaction, so one entry of another list refuses
    // the whole call with nothing written. An absent ParentId counts as the empty text.
    for (const SnapshotTasks& entry : entries) {
      if (TaskSnapText(entry.ParentId) != task_list_id)
        throw std::invalid_argument("A task entry of another task list: " +
                                    TaskSnapText(entry.ParentId));
    }
    Entries();  // refuses a closed file before a transaction is begun
    // WriteSnapshotRows gets a copy, so the caller's const entries keep their values whatever it
    // does to the rows.
    std::vector<SnapshotTasks> rows = entries;
    return InTransaction([&] {
      // Only the stored rows of this list are compared, which is why entries of other lists can
      // never count as gone. With T1, T2 and T3 stored, and T1 unchanged and T2 with a new etag
      // coming in, T2 is rewritten and T3 deleted, giving 1 + 1 = 2. An absent etag equals an
      // empty one.
      SnapshotSyncOutcome<SnapshotTasks> outcome = WriteSnapshotRows(
          Entries(), SnapshotRowsOfParent(Entries(), task_list_id), rows,
          [](const SnapshotTasks& entry) { return TaskSnapText(entry.Id); },
          [](const SnapshotTasks& was, const SnapshotTasks& now) {
            return TaskSnapText(was.Etag) != TaskSnapText(now.Etag);
          });
      return outcome.written + DeleteRowsByUid(Entries(), outcome.gone);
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
    // Sorting by the key gives every row a fixed place, so consecutive pages neither repeat nor
    // skip rows while the data stays the same.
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
    return Entries().Count(Query::In("$.ParentId", KeyedTextValues(*task_list_ids)));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreTaskCount: {}", host::RuvUtilities::ToLogSummary(task_list_ids));
    return 0;
  }
}

std::vector<SnapshotTasks> DBUserTaskSnapshot::GetRestoreSnapshotTasks(
    const RestoreSelection& selection) {
  // Declared outside the try block, so a failure part-way returns the entries gathered up to then,
  // without the removal of duplicates below.
  std::vector<SnapshotTasks> gathered;
  try {
    if (selection.IsAll) {
      gathered = Entries().Query().ToList();
    } else {
      GatherGroupsAndItems(Entries(), kTaskSnapKeyIn, selection, gathered);
    }
  } catch (const std::exception& e) {
    Logger->trace("{}", host::ErrorText(e));
    SetLastErrorMsg(e.what());
    return gathered;
  }
  // A task can be selected both through its list and by its own key. Choosing list "L1" and also
  // item "L1T1E1" must restore that task once.
  return FirstOfEachKey(std::move(gathered));
}

std::unordered_map<std::string, std::string> DBUserTaskSnapshot::GetAllDataKeys() {
  std::unordered_map<std::string, std::string> keys;
  try {
    AddDataKeys(Entries(), keys);
  } catch (const std::exception& e) {
    LogKept(e);
  }
  // After a failure the map still holds the keys added before it, so a caller cannot take a short
  // map as proof that the file has no more entries.
  return keys;
}

}  // namespace catalogue
