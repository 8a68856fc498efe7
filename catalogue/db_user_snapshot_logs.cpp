/*
 * Keeps the backup-run rows of one user application in a database file and answers questions about
 * them. InitDatabaseEx fills rows_ from the Database member, and the operations after it reach the
 * collection through Rows(). The row work is left to the snapshot_log_rows helpers, while the
 * methods here turn an exception into a log entry and a plain result.
 */
#include "catalogue/db_user_snapshot_logs.h"

#include <stdexcept>

#include "catalogue/catalogue_paths.h"
#include "catalogue/snapshot_log_rows.h"

namespace catalogue {

DBUserSnapshotLogs::DBUserSnapshotLogs(std::string root_path, const std::string& domain,
                                       const std::string& user_id, google::GOOGLE_APP app,
                                       std::string password)
    : DBUserBase(std::move(root_path), domain, user_id, app, std::move(password)) {}

std::string DBUserSnapshotLogs::GetUserSnapshotFileFile(const std::string& root,
                                                        const std::string& domain,
                                                        const std::string& user_id,
                                                        google::GOOGLE_APP app) {
  std::string checked_domain = CataloguePaths::CheckedDomain(domain);
  std::string checked_user = CataloguePaths::CheckedId(user_id, "userId");
  std::string folder =
      CataloguePaths::Join({root, checked_domain, checked_user, AppFolderName(app)});
  // The folder is made only after both checks have returned, so a name they refuse by throwing
  // creates nothing on disk.
  CataloguePaths::CreateFolder(folder);
  return CataloguePaths::Join({folder, "snapshots.db9"});
}

bool DBUserSnapshotLogs::InitDatabaseEx() {
  try {
    rows_.emplace(Database->GetCollection<SnapshotLog>());
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

docdb::ZoltCollection<SnapshotLog>& DBUserSnapshotLogs::Rows() {
  // rows_ is empty until InitDatabaseEx has succeeded and again after DisposeCollections. The
  // callers invoke Rows() inside their try blocks, so a closed log ends in their own failure
  // handling.
  if (!rows_)
    throw std::logic_error("The snapshot log is not open.");
  return *rows_;
}

std::vector<SnapshotLog> DBUserSnapshotLogs::GetAllSnapshotLogs(const docdb::DateTime& before) {
  try {
    return snapshot_log_rows::Before(Rows(), before);
  } catch (const std::exception& e) {
    LogKept(e);
    return {};
  }
}

int32_t DBUserSnapshotLogs::GetLastSnapshotLogID() {
  try {
    return snapshot_log_rows::LastSnapshotId(Rows());
  } catch (const std::exception& e) {
    LogOnly(e);
    return 0;
  }
}

bool DBUserSnapshotLogs::InsertSnapshotLog(const SnapshotLog& row) {
  try {
    // Insert works on a copy, so nothing it may write into the record reaches the caller's const
    // row.
    SnapshotLog fresh = row;
    return Rows().Insert(fresh).AsInt32() > 0;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("InsertSnapshotLog: item ={}", host::RuvUtilities::ToLogSummary(row));
    return false;
  }
}

int32_t DBUserSnapshotLogs::DeleteSnapshotLogs(const std::vector<int32_t>& run_times) {
  try {
    return snapshot_log_rows::DeleteRuns(Rows(), run_times);
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("DeleteSnapshotLogs: _ids = {}", snapshot_log_rows::JoinRunTimes(run_times));
    // Passing the exception on keeps a failure distinct from a result of 0, which means that no
    // row was deleted.
    throw;
  }
}

}  // namespace catalogue
