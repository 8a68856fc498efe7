#include "catalogue/db_user_drive_snapshot.h"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "catalogue/catalogue_page.h"
#include "catalogue/drive_restore_tree.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;
using docdb::Query;

constexpr const char* kUserDriveTrashView = "0";

std::string UserDriveSelectionSummary(const RestoreSelection& selection) {
  return host::RuvUtilities::ToLogSummary(selection) +
         "(IsAll=" + (selection.IsAll ? "true" : "false") +
         ", Groups=" + std::to_string(selection.Groups ? selection.Groups->size() : 0) +
         ", Items=" + std::to_string(selection.Items ? selection.Items->size() : 0) + ")";
}

}  // namespace

DBUserDriveSnapshot::DBUserDriveSnapshot(std::string root_path, const std::string& domain,
                                         const std::string& user_id, std::string password,
                                         int32_t snapshot_number)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_DRIVE_SNAPSHOT, snapshot_number) {}

bool DBUserDriveSnapshot::InitDatabaseEx() {
  try {
    rows_.emplace(Database->GetCollection<BackupFileSnapshot>());
    rows_->EnsureIndex("Snapshot_index", BsonExpression::Create("$.FolderId + $.FileId"), false);
    rows_->EnsureIndex("Snapshot_file_index", BsonExpression::Create("$.FileId"), false);
    rows_->EnsureIndex("Snapshot_folder_index", BsonExpression::Create("$.FolderId"), false);
    rows_->EnsureIndex("Snapshot_isfolder_index", BsonExpression::Create("$.IsFolder"), false);
    rows_->EnsureIndex("Snapshot_name_index", BsonExpression::Create("$.Name"), false);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

docdb::ZoltCollection<BackupFileSnapshot>& DBUserDriveSnapshot::Rows() {
  if (!rows_)
    throw std::logic_error("The Drive snapshot is not open: " + DBFilePath());
  return *rows_;
}

int32_t DBUserDriveSnapshot::InsertSnapshots(std::vector<BackupFileSnapshot>& rows) {
  try {
    docdb::ZoltCollection<BackupFileSnapshot>& collection = Rows();
    return InTransaction([&] {
      int32_t inserted = 0;
      std::span<BackupFileSnapshot> all(rows);
      for (size_t at = 0; at < all.size(); at += kInsertBatch) {
        std::span<BackupFileSnapshot> batch =
            all.subspan(at, std::min(kInsertBatch, all.size() - at));
        inserted += collection.InsertBulk(batch);
      }
      return inserted;
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertSnapshots: {}", host::RuvUtilities::ToLogSummary(rows));
    return 0;
  }
}

int32_t DBUserDriveSnapshot::DeleteFileById(const std::string& file_id) {
  try {
    return Rows().DeleteMany(Query::EQ("FileId", BsonValue(file_id)));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("DeleteFileById: {}", file_id);
    return 0;
  }
}

docdb::ZoltQueryable<BackupFileSnapshot> DBUserDriveSnapshot::FolderQuery(
    const std::string& folder_id, const std::string& keyword, const std::string& root_folder_id) {
  const bool trash = folder_id == kUserDriveTrashView;
  docdb::ZoltQueryable<BackupFileSnapshot> query = Rows().Query();
  query.Where(Query::EQ("IsTrashed", BsonValue(trash)));
  // A keyword search from the root folder searches the whole snapshot.
  const bool everywhere =
      !keyword.empty() && !root_folder_id.empty() && folder_id == root_folder_id;
  if (!trash && !folder_id.empty() && !everywhere)
    query.Where(Query::EQ("FolderId", BsonValue(folder_id)));
  if (!keyword.empty())
    query.Where(Query::Contains("Name", keyword));
  // Folder listings show files only; the Trash view shows folders too.
  if (!trash)
    query.Where(Query::EQ("IsFolder", BsonValue(false)));
  return query;
}

std::vector<BackupFileSnapshot> DBUserDriveSnapshot::GetFiles(const std::string& folder_id,
                                                              const std::string& keyword,
                                                              int32_t page,
                                                              const std::string& root_folder_id) {
  try {
    return FolderQuery(folder_id, keyword, root_folder_id)
        .OrderByDescending("$._id")
        .Skip(RowsBeforePage(page, RowsPerPage))
        .Limit(RowsPerPage)
        .ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFiles: folderid ={}, keyword  ={} pageIndex = {}", folder_id, keyword, page);
    return {};
  }
}

int32_t DBUserDriveSnapshot::GetFilePages(const std::string& folder_id, const std::string& keyword,
                                          const std::string& root_folder_id) {
  try {
    return host::RuvUtilities::CalculateTotalPages(
        FolderQuery(folder_id, keyword, root_folder_id).Count(), RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFilePages: folderid ={}, keyword  ={}", folder_id, keyword);
    return 0;
  }
}

std::optional<std::vector<BackupFileSnapshot>> DBUserDriveSnapshot::GetAllFolders() {
  try {
    return Rows()
        .Query()
        .Where(Query::And(Query::EQ("IsFolder", BsonValue(true)),
                          Query::EQ("IsTrashed", BsonValue(false))))
        .OrderBy("$.Name")
        .Limit(kFolderListLimit)
        .ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    return std::nullopt;
  }
}

int32_t DBUserDriveSnapshot::GetRestoreFileCount(const std::vector<OptionalText>& folder_ids) {
  try {
    if (folder_ids.empty())
      return Rows().Count();
    docdb::BsonArray ids;
    for (const OptionalText& id : folder_ids)
      ids.Add(id ? BsonValue(*id) : BsonValue::Null);
    return Rows().Count(Query::In("FolderId", ids));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreFileCount: {}", host::RuvUtilities::ToLogSummary(folder_ids));
    return 0;
  }
}

std::vector<BackupFileSnapshot> DBUserDriveSnapshot::GetAllFiles() {
  try {
    return Rows().Query().ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

bool DBUserDriveSnapshot::GetRestoreFiles(const std::string& root_folder_id, RuvDriveTree& tree,
                                          const RestoreSelection& selection) {
  try {
    std::vector<BackupFileSnapshot> rows = Rows().Query().ToList();
    return BuildDriveRestoreTree(rows, root_folder_id, tree, selection, true);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreFiles: {}", UserDriveSelectionSummary(selection));
    return false;
  }
}

std::unordered_map<std::string, std::string> DBUserDriveSnapshot::GetAllDataKeys() {
  std::unordered_map<std::string, std::string> keys;
  try {
    for (const BackupFileSnapshot& row : Rows().FindAll())
      keys.try_emplace(row.UniqueIndexed(), std::to_string(row.UID));
    return keys;
  } catch (const std::exception& e) {
    LogKept(e);
    return keys;
  }
}

}  // namespace catalogue
