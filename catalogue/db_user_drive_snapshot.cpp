/*
 * Reads and writes the file and folder rows of one Drive snapshot, leaving query, key and tree
 * building to the drive helpers. InitDatabaseEx sets up rows_, and the operations reach it through
 * Rows() inside their own try blocks, so a snapshot that is not open ends in the same log entry
 * and default answer as a failed query. GetFiles and GetFilePages have to build the same query
 * from the same arguments, or the page count no longer fits the pages.
 */
#include "catalogue/db_user_drive_snapshot.h"

#include <stdexcept>

#include "catalogue/drive_bulk_insert.h"
#include "catalogue/drive_restore_tree.h"
#include "catalogue/drive_snapshot_rows.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonValue;
using docdb::Query;

// An unset Groups or Items list counts as 0, just like an empty one: with IsAll false, no Groups
// and three Items the text ends in "(IsAll=false, Groups=0, Items=3)".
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
    drive_snapshot_rows::EnsureIndexes(*rows_, false);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

docdb::ZoltCollection<BackupFileSnapshot>& DBUserDriveSnapshot::Rows() {
  // rows_ is empty until InitDatabaseEx has run and again after DisposeCollections. The
  // logic_error is a std::exception, so the handlers of the calling operations catch it.
  if (!rows_)
    throw std::logic_error("The Drive snapshot is not open: " + DBFilePath());
  return *rows_;
}

int32_t DBUserDriveSnapshot::InsertSnapshots(std::vector<BackupFileSnapshot>& rows) {
  try {
    // Fetched before InTransaction, so that a snapshot that is not open fails without a
    // transaction having been begun.
    docdb::ZoltCollection<BackupFileSnapshot>& collection = Rows();
    return InTransaction([&] { return InsertDriveRowsInBatches(collection, rows, kInsertBatch); });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertSnapshots: {}", host::RuvUtilities::ToLogSummary(rows));
    return 0;
  }
}

// An answer of 0 stands both for an id without rows and for a failure; the log tells them apart.
int32_t DBUserDriveSnapshot::DeleteFileById(const std::string& file_id) {
  try {
    return Rows().DeleteMany(Query::EQ("FileId", BsonValue(file_id)));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("DeleteFileById: {}", file_id);
    return 0;
  }
}

std::vector<BackupFileSnapshot> DBUserDriveSnapshot::GetFiles(const std::string& folder_id,
                                                              const std::string& keyword,
                                                              int32_t page,
                                                              const std::string& root_folder_id) {
  try {
    return drive_snapshot_rows::NewestFirstPage(
        drive_snapshot_rows::FolderQuery(Rows(), folder_id, keyword, root_folder_id), page,
        RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFiles: folderid ={}, keyword  ={} pageIndex = {}", folder_id, keyword, page);
    return {};
  }
}

int32_t DBUserDriveSnapshot::GetFilePages(const std::string& folder_id, const std::string& keyword,
                                          const std::string& root_folder_id) {
  try {
    return drive_snapshot_rows::PageCount(
        drive_snapshot_rows::FolderQuery(Rows(), folder_id, keyword, root_folder_id), RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFilePages: folderid ={}, keyword  ={}", folder_id, keyword);
    return 0;
  }
}

// An empty list means that no folder qualifies, while nullopt means that the read failed.
std::optional<std::vector<BackupFileSnapshot>> DBUserDriveSnapshot::GetAllFolders() {
  try {
    // The limit applies after the ordering: of 2500 matching folders the first 2000 by name are
    // returned and the last 500 are left out without notice.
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
    return drive_snapshot_rows::CountIn(Rows(), folder_ids);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreFileCount: {}", host::RuvUtilities::ToLogSummary(folder_ids));
    return 0;
  }
}

std::vector<BackupFileSnapshot> DBUserDriveSnapshot::GetAllFiles() {
  try {
    return drive_snapshot_rows::AllRows(Rows());
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

bool DBUserDriveSnapshot::GetRestoreFiles(const std::string& root_folder_id, RuvDriveTree& tree,
                                          const RestoreSelection& selection) {
  try {
    // The whole snapshot is read into memory before the tree is touched, so a failed read cannot
    // leave a half-filled tree.
    return BuildDriveRestoreTree(drive_snapshot_rows::AllRows(Rows()), root_folder_id, tree,
                                 selection, true);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreFiles: {}", UserDriveSelectionSummary(selection));
    return false;
  }
}

std::unordered_map<std::string, std::string> DBUserDriveSnapshot::GetAllDataKeys() {
  // Declared outside the try block because Keys fills it by reference: after a failure the handler
  // returns whatever was added up to then, so a non-empty map is no proof of a complete one.
  std::unordered_map<std::string, std::string> keys;
  try {
    drive_snapshot_rows::Keys(Rows(), keys, [](int32_t uid) { return std::to_string(uid); });
    return keys;
  } catch (const std::exception& e) {
    LogKept(e);
    return keys;
  }
}

}  // namespace catalogue
