#pragma once
// The snapshot log of one user application: domain/user/<app>/snapshots.db9, one SnapshotLog per
// backup run (its Unix time as the key, the number of its snapshot file). Failures are caught and
// logged on "SysLogger", except that DeleteSnapshotLogs passes its failure on after logging.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/db_user_base.h"
#include "catalogue/snapshot_log.h"
#include "docdb/document/date_time.h"

namespace catalogue {

class DBUserSnapshotLogs : public DBUserBase {
 public:
  DBUserSnapshotLogs(std::string root_path, const std::string& domain, const std::string& user_id,
                     google::GOOGLE_APP app, std::string password);
  ~DBUserSnapshotLogs() override = default;

  // The log's path, with its folder created; the domain (lower-cased) and the user id are
  // checked first, as the object's constructor checks them.
  static std::string GetUserSnapshotFileFile(const std::string& root, const std::string& domain,
                                             const std::string& user_id, google::GOOGLE_APP app);

  // Newest first; only runs before `before` unless it is the minimum date-time.
  std::vector<SnapshotLog> GetAllSnapshotLogs(const docdb::DateTime& before);
  // The snapshot number of the newest run; 0 for an empty log or on failure.
  int32_t GetLastSnapshotLogID();
  // False (LastErrorMsg) for a run time already stored.
  bool InsertSnapshotLog(const SnapshotLog& row);
  // The number of rows deleted; a failure is logged and thrown on.
  int32_t DeleteSnapshotLogs(const std::vector<int32_t>& run_times);

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override { rows_.reset(); }

 private:
  docdb::ZoltCollection<SnapshotLog>& Rows();

  std::optional<docdb::ZoltCollection<SnapshotLog>> rows_;
};

}  // namespace catalogue
