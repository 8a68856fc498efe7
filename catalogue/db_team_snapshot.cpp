/*
 * Keeps and queries the rows of one shared-drive snapshot, where a file that sits in several
 * folders has one row per folder. InitDatabaseEx fills rows_, and Rows() hands it out or throws,
 * so operations that call it inside their try block turn a closed file into a logged default.
 * Deletes and inserts run through InTransaction. InsertSnapshots and InsertSnapshotGroup share
 * ReplaceFileRows, which removes a file's old rows before it writes the new ones.
 */
#include "catalogue/db_team_snapshot.h"

#include <algorithm>
#include <stdexcept>

#include "catalogue/drive_snapshot_rows.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/collation.h"
#include "docdb/document/query.h"
#include "host/logging.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;
using docdb::Query;

// Absent text becomes a default BsonValue instead of an empty string, so a query keeps the two
// apart.
BsonValue TeamSnapshotText(const OptionalText& text) {
  return text ? BsonValue(*text) : BsonValue();
}

}  // namespace

DBTeamSnapshot::DBTeamSnapshot(std::string root_path, const std::string& domain,
                               const std::string& drive_id, std::string password,
                               int32_t snapshot_number)
    : DBTeamDriveBase(std::move(root_path), domain, drive_id, std::move(password),
                      RarOzurid_DB_TYPE::TEAMDRIVE_SNAPSHOT, snapshot_number) {}

bool DBTeamSnapshot::InitDatabaseEx() {
  try {
    rows_.emplace(Database->GetCollection<BackupFileSnapshot>());
    // One row per (parent folder, item) pair.
    drive_snapshot_rows::EnsureIndexes(*rows_, true);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

docdb::ZoltCollection<BackupFileSnapshot>& DBTeamSnapshot::Rows() {
  if (!rows_)
    throw std::logic_error("The shared-drive snapshot is not open: " + DBFilePath());
  return *rows_;
}

std::vector<BackupFileSnapshot> DBTeamSnapshot::GetAllFolders() {
  try {
    // Id order makes the choice among more than kMaxFolders folders the same on every call.
    std::vector<BackupFileSnapshot> folders =
        Rows()
            .Query()
            .Where(Query::And(Query::EQ("IsFolder", BsonValue(true)),
                              Query::EQ("IsTrashed", BsonValue(false))))
            .OrderBy("$._id")
            .Limit(kMaxFolders)
            .ToList();
    // CompareOptions::None keeps case significant, so names that differ only in case do not
    // compare as equal.
    const docdb::Collation by_culture(docdb::Collation::Default().LCID(),
                                      docdb::CompareOptions::None);
    // The limit was applied before this sort: of 1300 folders, the 1200 with the lowest ids stay
    // and are then ordered by name. The sort is stable, so folders of equal name remain in id
    // order, and a folder without a name sorts as empty text.
    std::stable_sort(folders.begin(), folders.end(),
                     [&](const BackupFileSnapshot& a, const BackupFileSnapshot& b) {
                       return by_culture.Compare(a.Name.value_or(std::string()),
                                                 b.Name.value_or(std::string())) < 0;
                     });
    return folders;
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

std::vector<BackupFileSnapshot> DBTeamSnapshot::GetAllFiles() {
  try {
    return drive_snapshot_rows::AllRows(Rows());
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

int32_t DBTeamSnapshot::BatchDeleteFileByIDs(const std::vector<int32_t>& uids) {
  try {
    // An empty list answers 0 before the open check, so it needs neither an open file nor a
    // transaction.
    if (uids.empty())
      return 0;
    docdb::BsonArray ids;
    for (int32_t uid : uids)
      ids.Add(BsonValue(uid));
    Rows();  // refuses a closed file before a transaction is begun
    // The result counts rows deleted, not ids given: for ids 4, 4 and 9 with only row 4 stored, it
    // is 1.
    return InTransaction([&] { return Rows().DeleteMany(Query::In("_id", ids)); });
  } catch (const std::exception& e) {
    LogOnly(e);
    return 0;
  }
}

std::optional<BackupFileSnapshot> DBTeamSnapshot::GetSnapshotItem(const std::string& folder_id,
                                                                  const std::string& file_id) {
  try {
    if (folder_id.empty())
      return std::nullopt;
    // The joined text alone cannot tell folder "ab" and file "c" from folder "a" and file "bc",
    // and the engine ignores case: only the exact pair answers.
    for (BackupFileSnapshot& row : Rows().Find(BsonExpression::Create(
             "$.FolderId + $.FileId = @0", {BsonValue(folder_id + file_id)}))) {
      // Both parts must match exactly, case included; a row whose FolderId or FileId is absent
      // never equals a string and is passed over.
      if (row.FolderId == folder_id && row.FileId == file_id)
        return std::move(row);
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetSnapshotItem: {}", file_id);
    return std::nullopt;
  }
}

int32_t DBTeamSnapshot::InsertSnapshots(const std::vector<std::string>& parent_ids,
                                        const BackupFileSnapshot& item) {
  try {
    Rows();  // refuses a closed file before a transaction is begun
    return InTransaction([&] { return ReplaceFileRows(parent_ids, item); });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertSnapshots: {}", host::RuvUtilities::ToLogSummary(item));
    return 0;
  }
}

std::optional<std::vector<int32_t>> DBTeamSnapshot::InsertSnapshotGroup(
    const std::vector<ItemRows>& items) {
  try {
    Rows();  // refuses a closed file before a transaction is begun
    // The counts stand in the order of the items. Items are handled one after another, so if two
    // carry the same FileId, the later one replaces the rows the earlier one has just written. An
    // exception from any item leaves the lambda, and the counts gathered so far are dropped with
    // it.
    return InTransaction([&] {
      std::vector<int32_t> inserted;
      inserted.reserve(items.size());
      for (const ItemRows& rows : items)
        inserted.push_back(ReplaceFileRows(rows.ParentIds, rows.Item));
      return inserted;
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertSnapshotGroup: {} items", items.size());
    return std::nullopt;
  }
}

// Begins no transaction itself, so the caller must hold one: a failed insert after the delete
// would otherwise cost the file its previous rows. The delete comes first because the index allows
// one row per (parent folder, item) pair, and the old rows would still occupy theirs. Two parents
// normally give two clones and the answer 2; an empty parent list only deletes and gives 0.
int32_t DBTeamSnapshot::ReplaceFileRows(const std::vector<std::string>& parent_ids,
                                        const BackupFileSnapshot& item) {
  Rows().DeleteMany(Query::EQ("FileId", TeamSnapshotText(item.FileId)));
  int32_t inserted = 0;
  for (const std::string& parent_id : parent_ids) {
    BackupFileSnapshot clone = item.Clone(parent_id);
    if (Rows().Insert(clone).AsInt32() > 0)
      ++inserted;
  }
  return inserted;
}

// The count is of rows, so one file id stored under three folders adds 3. The summary is used only
// for the trace line after a failure.
int32_t DBTeamSnapshot::RemoveFileIds(const std::vector<std::string>& file_ids,
                                      const std::string& summary) {
  try {
    if (file_ids.empty())
      return 0;
    docdb::BsonArray ids;
    for (const std::string& file_id : file_ids)
      ids.Add(BsonValue(file_id));
    Rows();  // refuses a closed file before a transaction is begun
    return InTransaction([&] { return Rows().DeleteMany(Query::In("FileId", ids)); });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("RemoveFiles: {}", summary);
    return 0;
  }
}

std::unordered_map<std::string, int32_t> DBTeamSnapshot::GetAllFileKeys() {
  // Declared outside the try block, so keys gathered before a failure are still returned.
  std::unordered_map<std::string, int32_t> keys;
  try {
    // The lambda stores the row's UID unchanged as the value of its key.
    drive_snapshot_rows::Keys(Rows(), keys, [](int32_t uid) { return uid; });
  } catch (const std::exception& e) {
    LogKept(e);
  }
  return keys;
}

}  // namespace catalogue
