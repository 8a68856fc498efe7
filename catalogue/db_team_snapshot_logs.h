#pragma once
// The snapshot log of one shared drive: domain/teamdrives/drive/snapshots.db9, one
// TeamSnapshotLog per backup run (its Unix time as the key, the number of its snapshot file).
// Failures are caught and logged on "SysLogger", except that DeleteSnapshotLogs passes its
// failure on after logging.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/db_team_drive_base.h"
#include "catalogue/snapshot_log.h"
#include "docdb/document/date_time.h"

namespace catalogue {

class DBTeamSnapshotLogs : public DBTeamDriveBase {
 public:
  DBTeamSnapshotLogs(std::string root_path, const std::string& domain, const std::string& drive_id,
                     std::string password);
  ~DBTeamSnapshotLogs() override = default;

  // Newest first; only runs before `before` unless it is the minimum date-time.
  std::vector<TeamSnapshotLog> GetAllSnapshotLogs(const docdb::DateTime& before);
  // The snapshot number of the newest run; 0 for an empty log or on failure.
  int32_t GetLastSnapshotLogID();
  // False, writing nothing, when the run time is already stored.
  bool InsertSnapshotLog(const TeamSnapshotLog& row);
  // The number of rows deleted; a failure is logged and thrown on.
  int32_t DeleteSnapshotLogs(const std::vector<int32_t>& run_times);

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override { rows_.reset(); }

 private:
  docdb::ZoltCollection<TeamSnapshotLog>& Rows();

  std::optional<docdb::ZoltCollection<TeamSnapshotLog>> rows_;
};

}  // namespace catalogue
