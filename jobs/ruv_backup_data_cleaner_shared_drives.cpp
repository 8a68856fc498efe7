// Phase 2: the snapshots of every shared drive of the domain.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_snapshot.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/retention_policy.h"
#include "jobs/engine_local_time.h"
#include "jobs/ruv_backup_data_cleaner.h"

namespace jobs {

namespace {

bool SharedDriveFileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

catalogue::DateTime SharedDriveRowTime(int32_t sid) {
  const int64_t utc = catalogue::DateTime::kUnixEpochTicks +
                      static_cast<int64_t>(sid) * catalogue::DateTime::kTicksPerSecond;
  return catalogue::DateTime(utc + catalogue::DateTime::LocalOffsetTicksAtUtc(utc),
                             docdb::DateTimeKind::Local);
}

}  // namespace

void RuvBackupDataCleaner::CleanupSharedDrivesDataAsync() {
  LogInfo("Cleaning up SharedDrives data");
  std::vector<catalogue::BackupSharedDrive> drives;
  try {
    drives = GetAllSharedDrives();
  } catch (const std::exception& e) {
    LogError(std::string("Failed to get SharedDrives: ") + e.what());
    has_failed_scope_ = true;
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
    try {
      CleanupSharedDriveDataAsync(drive.TeamDriveId.value_or(""));
    } catch (const std::exception& e) {
      LogError("Failed to cleanup SharedDrive " + name + ": " + e.what());
      has_failed_scope_ = true;
    }
  }
}

std::vector<catalogue::BackupSharedDrive> RuvBackupDataCleaner::GetAllSharedDrives() {
  catalogue::DBDomainTeamdrive db(Root(), domain_, Password());
  if (!SharedDriveFileExists(db.DBFilePath())) {
    LogDebug("SharedDrives database not found: " + db.DBFilePath());
    return {};
  }
  if (!db.OpenDB())
    throw std::runtime_error("Cannot open SharedDrives database: " + db.LastErrorMsg());
  ScopedClose close(db);
  std::vector<catalogue::BackupSharedDrive> drives = db.GetAllTeamDrives(-1, -1);
  if (!db.LastErrorMsg().empty())
    throw std::runtime_error("Cannot read SharedDrives database: " + db.LastErrorMsg());
  LogDebug("Retrieved " + std::to_string(drives.size()) + " SharedDrives");
  return drives;
}

void RuvBackupDataCleaner::CleanupSharedDriveDataAsync(const std::string& drive_id) {
  try {
    Transactional<catalogue::DBTeamDrive> data(Root(), domain_, drive_id, Password());
    if (!SharedDriveFileExists(data.DBFilePath())) {
      LogTrace("SharedDrive database not found: " + drive_id);
      return;
    }
    if (!data.OpenDB())
      throw std::runtime_error("Cannot open SharedDrive database " + drive_id + ": " +
                               data.LastErrorMsg());
    ScopedClose close_data(data);
    catalogue::DBTeamSnapshotLogs logs(Root(), domain_, drive_id, Password());
    if (!SharedDriveFileExists(logs.DBFilePath())) {
      LogTrace("SharedDrive snapshot logs database not found: " + drive_id);
      return;
    }
    if (!logs.OpenDB())
      throw std::runtime_error("Cannot open SharedDrive snapshot logs database " + drive_id + ": " +
                               logs.LastErrorMsg());
    ScopedClose close_logs(logs);
    LogTrace("  Processing SharedDrive: " + drive_id);

    std::vector<catalogue::TeamSnapshotLog> rows =
        logs.GetAllSnapshotLogs(catalogue::DateTime::MinValue());
    if (!logs.LastErrorMsg().empty())
      throw catalogue::RetentionSafetyException("Cannot read SharedDrive snapshot logs " +
                                                drive_id + ": " + logs.LastErrorMsg());
    std::vector<catalogue::TeamSnapshotLog> kept = GetReservedTeamSnapshotLogs(rows);
    std::set<int32_t> kept_sids;
    std::vector<int32_t> kept_numbers;
    for (const catalogue::TeamSnapshotLog& row : kept) {
      kept_sids.insert(row.SID);
      if (std::find(kept_numbers.begin(), kept_numbers.end(), row.SnapshotId) == kept_numbers.end())
        kept_numbers.push_back(row.SnapshotId);
    }
    std::vector<int32_t> dropped_sids;
    std::vector<int32_t> candidates;
    for (const catalogue::TeamSnapshotLog& row : rows) {
      if (kept_sids.contains(row.SID))
        continue;
      dropped_sids.push_back(row.SID);
      if (std::find(kept_numbers.begin(), kept_numbers.end(), row.SnapshotId) ==
              kept_numbers.end() &&
          std::find(candidates.begin(), candidates.end(), row.SnapshotId) == candidates.end())
        candidates.push_back(row.SnapshotId);
    }
    if (dropped_sids.empty()) {
      LogTrace("    No SharedDrive snapshots to delete: " + drive_id);
      return;
    }

    std::set<std::string> reserved =
        GetSharedDriveKeysToDeleteAsync(domain_, drive_id, kept_numbers, false);
    std::set<std::string> keys =
        GetSharedDriveKeysToDeleteAsync(domain_, drive_id, candidates, true);
    for (const std::string& key : reserved)
      keys.erase(key);
    catalogue::RetentionPolicy::AssertDeletePlanDisjoint(&keys, &reserved,
                                                         "shareddrive/" + drive_id);

    const int32_t count = DeleteSharedDriveDataAsync(domain_, drive_id, data, keys);
    if (count >= 1) {
      data.CloseDB();
      records_deleted_ += count;
      database_bytes_freed_ += data.AppendedSize();
      domain_db_usage_reduction_ += data.AppendedSize();
      UploadDatabaseFileAsync(data.DBFileNameBase(), data.DBFilePath());
    }
    DeleteSharedDriveSnapshotFilesAsync(domain_, drive_id, candidates);
    UpdateLocalIndexFilesAsync();
    const int32_t deleted = logs.DeleteSnapshotLogs(dropped_sids);
    if (deleted < 0 || static_cast<size_t>(deleted) != dropped_sids.size())
      throw std::runtime_error("SharedDrive snapshot log deletion affected " +
                               std::to_string(deleted) + " record(s), expected " +
                               std::to_string(dropped_sids.size()) + ".");
    logs.CloseDB();
    UploadDatabaseFileAsync(logs.DBFileNameBase(), logs.DBFilePath());
    LogTrace("    " + std::to_string(count) + " SharedDrive item(s) deleted: " + drive_id);
  } catch (const catalogue::RetentionSafetyException& e) {
    LogError("Retention safety check failed for SharedDrive " + drive_id +
             ", scope skipped: " + e.what());
    has_failed_scope_ = true;
  } catch (const std::exception& e) {
    LogError("Failed to cleanup SharedDrive " + drive_id + ": " + e.what());
    has_failed_scope_ = true;
  }
}

std::vector<catalogue::TeamSnapshotLog> RuvBackupDataCleaner::GetReservedTeamSnapshotLogs(
    const std::vector<catalogue::TeamSnapshotLog>& rows) {
  std::vector<docdb::DateTime> times;
  times.reserve(rows.size());
  for (const catalogue::TeamSnapshotLog& row : rows)
    times.push_back(SharedDriveRowTime(row.SID));
  std::set<int> selected = catalogue::RetentionPolicy::SelectIndexesToKeep(
      times, domain_info_.Retentions, EngineLocalNow());
  std::vector<catalogue::TeamSnapshotLog> kept;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (selected.contains(static_cast<int>(i)))
      kept.push_back(rows[i]);
  }
  return kept;
}

std::set<std::string> RuvBackupDataCleaner::GetSharedDriveKeysToDeleteAsync(
    const std::string& domain, const std::string& drive_id, const std::vector<int32_t>& snapshots,
    bool missing_allowed) {
  std::set<std::string> keys;
  for (int32_t number : snapshots) {
    catalogue::DBTeamSnapshot snapshot(Root(), domain, drive_id, Password(), number);
    const std::string path = snapshot.DBFileNameBase();
    try {
      if (SharedDriveFileExists(snapshot.DBFilePath())) {
        if (!snapshot.OpenDB())
          throw catalogue::RetentionSafetyException("Cannot open SharedDrive snapshot database: " +
                                                    path);
        ScopedClose close(snapshot);
        std::unordered_map<std::string, int32_t> found = snapshot.GetAllFileKeys();
        if (!snapshot.LastErrorMsg().empty())
          throw catalogue::RetentionSafetyException(
              "Cannot read file keys from SharedDrive snapshot " + path + ": " +
              snapshot.LastErrorMsg());
        for (const auto& entry : found)
          keys.insert(entry.first);
      } else if (!missing_allowed) {
        throw catalogue::RetentionSafetyException("Reserved SharedDrive snapshot file missing: " +
                                                  path);
      } else {
        LogTrace("      SharedDrive snapshot already absent: " + path);
      }
    } catch (const catalogue::RetentionSafetyException&) {
      throw;
    } catch (const std::exception& e) {
      throw catalogue::RetentionSafetyException(
          "Failed reading SharedDrive snapshot " + path + ": " + e.what(),
          std::current_exception());
    }
  }
  return keys;
}

void RuvBackupDataCleaner::DeleteSharedDriveSnapshotFilesAsync(
    const std::string& domain, const std::string& drive_id, const std::vector<int32_t>& snapshots) {
  for (int32_t number : snapshots) {
    catalogue::DBTeamSnapshot snapshot(Root(), domain, drive_id, Password(), number);
    RemoveSnapshotFile(snapshot.DBFilePath(), snapshot.DBFileNameBase(),
                       "      Deleted SharedDrive snapshot file: ",
                       "      SharedDrive snapshot file already absent: ");
  }
}

}  // namespace jobs
