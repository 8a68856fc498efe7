// Phase 2: the snapshots of every shared drive of the domain.
#include <stdexcept>

#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_snapshot.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/retention_policy.h"
#include "jobs/engine_local_time.h"
#include "jobs/ruv_backup_data_cleaner.h"

namespace jobs {

// Works through the drives one after another. Failing to read the list ends the phase, while a
// failure in one drive leaves the rest to be processed.
void RuvBackupDataCleaner::CleanupSharedDrivesDataAsync() {
  LogInfo("Cleaning up SharedDrives data");
  std::vector<catalogue::BackupSharedDrive> drives;
  try {
    drives = GetAllSharedDrives();
  } catch (const std::exception& e) {
    LogError(std::string("Failed to get SharedDrives: ") + e.what());
    has_failed_scope_ = true;
    // Rethrown so that PerformCleanupAsync stops and phase 3 does not start.
    throw;
  }
  if (drives.empty()) {
    LogDebug("No SharedDrives found for cleanup");
    return;
  }
  LogInfo("Processing " + std::to_string(drives.size()) + " SharedDrives");
  for (const catalogue::BackupSharedDrive& drive : drives) {
    const std::string name = drive.TeamDriveName.value_or("");
    LogDebug("Processing SharedDrive: " + name);
    // CleanupSharedDriveDataAsync already absorbs its own std::exception failures, so this handler
    // is only a second barrier around the loop.
    try {
      CleanupSharedDriveDataAsync(drive.TeamDriveId.value_or(""));
    } catch (const std::exception& e) {
      LogError("Failed to cleanup SharedDrive " + name + ": " + e.what());
      has_failed_scope_ = true;
    }
  }
}

// An absent file gives an empty list and counts as nothing to do. A file that exists but cannot be
// opened or read throws, so the two cases stay apart.
std::vector<catalogue::BackupSharedDrive> RuvBackupDataCleaner::GetAllSharedDrives() {
  catalogue::DBDomainTeamdrive db(Root(), domain_, Password());
  if (!CatalogueFileExists(db.DBFilePath())) {
    LogDebug("SharedDrives database not found: " + db.DBFilePath());
    return {};
  }
  if (!db.OpenDB())
    throw std::runtime_error("Cannot open SharedDrives database: " + db.LastErrorMsg());
  ScopedClose close(db);
  std::vector<catalogue::BackupSharedDrive> drives = db.GetAllTeamDrives(-1, -1);
  // The returned list alone does not show whether reading failed, hence the look at the error
  // text.
  if (!db.LastErrorMsg().empty())
    throw std::runtime_error("Cannot read SharedDrives database: " + db.LastErrorMsg());
  LogDebug("Retrieved " + std::to_string(drives.size()) + " SharedDrives");
  return drives;
}

// Cleans one drive: plan from the snapshot log, work out the keys that no kept snapshot needs,
// delete their data, then the snapshot files, then the log rows. A drive without a data or log
// file is skipped and not marked as failed.
void RuvBackupDataCleaner::CleanupSharedDriveDataAsync(const std::string& drive_id) {
  try {
    Transactional<catalogue::DBTeamDrive> data(Root(), domain_, drive_id, Password());
    if (!OpenScopeCatalogue(data, "SharedDrive database not found: " + drive_id,
                            "Cannot open SharedDrive database " + drive_id + ": "))
      return;
    ScopedClose close_data(data);
    catalogue::DBTeamSnapshotLogs logs(Root(), domain_, drive_id, Password());
    if (!OpenScopeCatalogue(logs, "SharedDrive snapshot logs database not found: " + drive_id,
                            "Cannot open SharedDrive snapshot logs database " + drive_id + ": "))
      return;
    ScopedClose close_logs(logs);
    LogTrace("  Processing SharedDrive: " + drive_id);

    std::vector<catalogue::TeamSnapshotLog> rows =
        logs.GetAllSnapshotLogs(catalogue::DateTime::MinValue());
    // An incomplete log could hide a snapshot that must stay, and keys it shares with a dropped
    // one would then be deleted. The scope therefore stops here.
    if (!logs.LastErrorMsg().empty())
      throw catalogue::RetentionSafetyException("Cannot read SharedDrive snapshot logs " +
                                                drive_id + ": " + logs.LastErrorMsg());
    // Reduced to SID and snapshot number, the form in which PlanSnapshotDeletion takes both drive
    // and user logs.
    std::vector<SnapshotRow> refs;
    for (const catalogue::TeamSnapshotLog& row : rows)
      refs.push_back({row.SID, row.SnapshotId});
    const SnapshotPlan plan = PlanSnapshotDeletion(refs);
    // Tests the log rows, not the candidates: a dropped row may name a snapshot that a kept row
    // still uses, and then the row has to go although no file does.
    if (plan.DroppedSids.empty()) {
      LogTrace("    No SharedDrive snapshots to delete: " + drive_id);
      return;
    }

    // The reader is called twice, first for the kept snapshots and then for the candidates, and
    // the flag says whether a missing file is acceptable.
    std::set<std::string> keys = GetScopeKeysToDelete(
        plan, "shareddrive/" + drive_id,
        [&](const std::vector<int32_t>& snapshots, bool missing_allowed) {
          return GetSharedDriveKeysToDeleteAsync(domain_, drive_id, snapshots, missing_allowed);
        });
    // The order from here on allows a repeat. The log rows go last, so if an earlier step throws
    // they still name the dropped snapshots and the next run can plan them again.
    const int32_t count = DeleteSharedDriveDataAsync(domain_, drive_id, data, keys);
    CommitScopeData(data, count);
    DeleteSharedDriveSnapshotFilesAsync(domain_, drive_id, plan.Candidates);
    UpdateLocalIndexFilesAsync();
    // The rows are deleted while the arguments are evaluated. CommitSnapshotLogs then compares the
    // count and uploads the file.
    CommitSnapshotLogs(logs, logs.DeleteSnapshotLogs(plan.DroppedSids), plan.DroppedSids.size(),
                       "SharedDrive snapshot log");
    LogTrace("    " + std::to_string(count) + " SharedDrive item(s) deleted: " + drive_id);
  } catch (const catalogue::RetentionSafetyException& e) {
    // Neither handler rethrows, so the following drives and phase 3 still run. The flag alone
    // makes the whole run report failure.
    LogError("Retention safety check failed for SharedDrive " + drive_id +
             ", scope skipped: " + e.what());
    has_failed_scope_ = true;
  } catch (const std::exception& e) {
    LogError("Failed to cleanup SharedDrive " + drive_id + ": " + e.what());
    has_failed_scope_ = true;
  }
}

// Returns the union of the file keys held in the given snapshots. One SnapshotKeys is filled per
// number, and CollectSnapshotKeys merges them.
std::set<std::string> RuvBackupDataCleaner::GetSharedDriveKeysToDeleteAsync(
    const std::string& domain, const std::string& drive_id, const std::vector<int32_t>& snapshots,
    bool missing_allowed) {
  const SnapshotTexts texts{"Reserved SharedDrive snapshot file missing: ",
                            "      SharedDrive snapshot already absent: "};
  return CollectSnapshotKeys(snapshots, missing_allowed, texts, [&](int32_t number) {
    SnapshotKeys result;
    // Nothing may escape from this lambda, because the workers call it. Each error is stored in
    // the result and thrown again when the results are merged.
    try {
      catalogue::DBTeamSnapshot snapshot(Root(), domain, drive_id, Password(), number);
      result.Path = snapshot.DBFileNameBase();
      try {
        // Absence is only recorded here. TakeSnapshotKeys decides by missing_allowed whether it is
        // an error.
        result.Absent = !CatalogueFileExists(snapshot.DBFilePath());
        if (!result.Absent) {
          if (!snapshot.OpenDB())
            throw catalogue::RetentionSafetyException(
                "Cannot open SharedDrive snapshot database: " + result.Path);
          ScopedClose close(snapshot);
          std::unordered_map<std::string, int32_t> found = snapshot.GetAllFileKeys();
          if (!snapshot.LastErrorMsg().empty())
            throw catalogue::RetentionSafetyException(
                "Cannot read file keys from SharedDrive snapshot " + result.Path + ": " +
                snapshot.LastErrorMsg());
          result.Keys.reserve(found.size());
          // Only the keys matter, so the mapped numbers are dropped.
          for (auto& entry : found)
            result.Keys.push_back(entry.first);
        }
      } catch (const catalogue::RetentionSafetyException&) {
        throw;
      } catch (const std::exception& e) {
        // Other errors are wrapped so that the drive is reported as a failed safety check, with
        // the original exception passed along.
        throw catalogue::RetentionSafetyException(
            "Failed reading SharedDrive snapshot " + result.Path + ": " + e.what(),
            std::current_exception());
      }
    } catch (...) {
      result.Failure = std::current_exception();
    }
    return result;
  });
}

// The snapshot objects are built just to obtain their local and storage paths, and no database is
// opened. The files keep the order of the numbers, which RemoveSnapshotFiles relies on for its
// bookkeeping.
void RuvBackupDataCleaner::DeleteSharedDriveSnapshotFilesAsync(
    const std::string& domain, const std::string& drive_id, const std::vector<int32_t>& snapshots) {
  std::vector<SnapshotFile> files;
  for (int32_t number : snapshots) {
    catalogue::DBTeamSnapshot snapshot(Root(), domain, drive_id, Password(), number);
    files.push_back(SnapshotFile{snapshot.DBFilePath(), snapshot.DBFileNameBase()});
  }
  RemoveSnapshotFiles(files, "      Deleted SharedDrive snapshot file: ",
                      "      SharedDrive snapshot file already absent: ");
}

}  // namespace jobs
