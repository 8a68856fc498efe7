/*
 * Reads and writes the run log of one shared drive, leaving listing, last number and deletion to
 * the snapshot_log_rows helpers. They work on the collection that InitDatabaseEx obtains. Rows()
 * throws while there is none, and because the operations call it inside their try blocks, a closed
 * file is logged like other failures.
 */
#include "catalogue/db_team_snapshot_logs.h"

#include <stdexcept>

#include "catalogue/snapshot_log_rows.h"

namespace catalogue {

DBTeamSnapshotLogs::DBTeamSnapshotLogs(std::string root_path, const std::string& domain,
                                       const std::string& drive_id, std::string password)
    : DBTeamDriveBase(std::move(root_path), domain, drive_id, std::move(password),
                      RarOzurid_DB_TYPE::TEAMDRIVE_SNAPSHOTS) {}

bool DBTeamSnapshotLogs::InitDatabaseEx() {
  try {
    rows_.emplace(Database->GetCollection<TeamSnapshotLog>());
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

docdb::ZoltCollection<TeamSnapshotLog>& DBTeamSnapshotLogs::Rows() {
  if (!rows_)
    throw std::logic_error("The snapshot log is not open.");
  return *rows_;
}

std::vector<TeamSnapshotLog> DBTeamSnapshotLogs::GetAllSnapshotLogs(const docdb::DateTime& before) {
  try {
    return snapshot_log_rows::Before(Rows(), before);
  } catch (const std::exception& e) {
    LogKept(e);
    return {};
  }
}

int32_t DBTeamSnapshotLogs::GetLastSnapshotLogID() {
  try {
    return snapshot_log_rows::LastSnapshotId(Rows());
  } catch (const std::exception& e) {
    LogOnly(e);
    return 0;
  }
}

bool DBTeamSnapshotLogs::InsertSnapshotLog(const TeamSnapshotLog& row) {
  try {
    auto& rows = Rows();
    // SID is the key of a row. Looking it up first lets a repeated run time answer false quietly,
    // without going through the catch block and the log.
    if (rows.Exists(docdb::Query::EQ("_id", docdb::BsonValue(row.SID))))
      return false;
    // Insert works on a modifiable copy, so the caller's row stays as it was.
    TeamSnapshotLog fresh = row;
    rows.Insert(fresh);
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertSnapshotLog: item ={}", host::RuvUtilities::ToLogSummary(row));
    return false;
  }
}

int32_t DBTeamSnapshotLogs::DeleteSnapshotLogs(const std::vector<int32_t>& run_times) {
  try {
    return snapshot_log_rows::DeleteRuns(Rows(), run_times);
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("DeleteSnapshotLogs: _ids = {}", snapshot_log_rows::JoinRunTimes(run_times));
    // Passed on after logging, so the caller can tell a failure from a call that found 0 rows to
    // delete.
    throw;
  }
}

}  // namespace catalogue
