// The run of a cleaner, phase 3 (backup runs), catalogue uploads, the root local index and the
// summary.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_local_index.h"
#include "catalogue/retention_policy.h"
#include "docdb/document/platform_errors.h"
#include "globals/ruv_globals_storage.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "jobs/engine_local_time.h"
#include "jobs/ruv_backup_data_cleaner.h"

namespace jobs {

namespace {

// Phase 3 reads no further pages once this many runs are in hand.
constexpr size_t kHistoryReadLimit = 2000;

// Gives text such as "2024-03-05 07:08:09" for the log. That is 19 characters and a terminator, so
// 32 bytes leave room, and snprintf cuts longer output instead of writing past the buffer.
std::string CleanerRunTimeText(const catalogue::DateTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.Year(), time.Month(),
                time.Day(), time.Hour(), time.Minute(), time.Second());
  return text;
}

}  // namespace

// Closes the database on each way out of the scope, early returns and exceptions included. Callers
// declare it after the database, so it runs before that object is destroyed. CommitScopeData and
// CommitSnapshotLogs close the same object earlier, so CloseDB has to accept a second call.
RuvBackupDataCleaner::ScopedClose::~ScopedClose() {
  db_.CloseDB();
}

// Runs one cleanup and reports the outcome as a bool: exceptions thrown inside the try block are
// logged and become false. True means that nothing had to be done or that no scope failed.
bool RuvBackupDataCleaner::ExecuteCleanupAsync() {
  // A retention of -1 keeps everything, so the run succeeds before a storage provider is created
  // or the settings are read.
  if (domain_info_.Retentions == -1) {
    LogInfo("Cleanup skipped: keep all records");
    return true;
  }
  bool result = false;
  try {
    LogInfo("=== Starting Enhanced Data Retention Cleanup ===");
    if (!storage_) {
      std::unique_ptr<storage::IStorageProvider> made =
          host::RuvGlobalsStorage::GetStorageProvider();
      if (!made)
        throw std::runtime_error("Failed to initialize storage provider");
      storage_ = std::move(made);
      LogDebug("Storage provider initialized");
    }
    // Checked before the first phase because the phases build their catalogues from this root and
    // password. A missing options object and a missing storage section end in the same exception.
    std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
    std::shared_ptr<host::StorageOptions> settings = options ? options->StorageOption() : nullptr;
    if (!settings)
      throw std::logic_error("The settings are not loaded.");
    root_ = settings->IndexDBPath;
    password_ = settings->EncryptPassword;

    // A failed phase comes back as false, not as an exception, so the index update and the summary
    // still run. The update here picks up rows left pending when a snapshot removal stopped part
    // way. If it throws, the summary is skipped and the result becomes false.
    result = PerformCleanupAsync();
    UpdateLocalIndexFilesAsync();
    LogCleanupSummary();
    LogInfo("=== Data Retention Cleanup Completed ===");
  } catch (const std::exception& e) {
    LogErrorWithTrace(std::string("Data cleanup failed with exception: ") + e.what(), e);
    result = false;
  } catch (...) {
    LogError("Data cleanup failed with exception: unknown error");
    result = false;
  }
  // Success and both handlers arrive here. The pointer is still null when creating the provider
  // was what failed.
  if (storage_)
    DisposeStorage();
  return result;
}

// Runs the phases in order. An exception that leaves a phase, such as an unreadable user or drive
// list, skips the later ones. A failure in a single user, drive or run only sets
// has_failed_scope_, so the others are still processed and the flag turns the result to false at
// the end.
bool RuvBackupDataCleaner::PerformCleanupAsync() {
  try {
    LogInfo("Phase 1: Cleaning user application data");
    CleanupUserAppsDataAsync();
    LogInfo("Phase 2: Cleaning SharedDrives data");
    CleanupSharedDrivesDataAsync();
    LogInfo("Phase 3: Cleaning backup history records");
    CleanupBackupHistoriesAsync();
  } catch (const std::exception& e) {
    LogError(std::string("Cleanup operation failed: ") + e.what());
    return false;
  }
  if (has_failed_scope_) {
    LogWarn(
        "Cleanup completed with failed scopes; reporting failure so the completion marker is not "
        "written");
    return false;
  }
  return true;
}

// Splits the finished runs into kept and deleted ones by the retention policy, then deletes run by
// run. Nothing is opened for writing when the list is empty or all of it is kept.
void RuvBackupDataCleaner::CleanupBackupHistoriesAsync() {
  LogInfo("Cleaning up backup history records");
  std::vector<catalogue::BackupHistoryDomain> runs = GetBackupHistories();
  if (runs.empty()) {
    LogDebug("No backup histories found");
    return;
  }
  LogInfo("Found " + std::to_string(runs.size()) + " backup history records");
  std::vector<catalogue::BackupHistoryDomain> kept = GetRecordsToKeep(runs);
  // Kept runs are matched by BID, not by position, so a run listed twice survives if either copy
  // was selected. With BIDs 9, 8, 8 and only the second row selected, just 9 is deleted.
  std::set<int32_t> kept_bids;
  for (const catalogue::BackupHistoryDomain& run : kept)
    kept_bids.insert(run.BID);
  std::vector<catalogue::BackupHistoryDomain> to_delete;
  for (const catalogue::BackupHistoryDomain& run : runs) {
    if (!kept_bids.contains(run.BID))
      to_delete.push_back(run);
  }
  if (to_delete.empty()) {
    LogDebug("No backup history records to delete based on retention policy");
    return;
  }
  LogInfo("Will delete " + std::to_string(to_delete.size()) + " backup history records (keeping " +
          std::to_string(kept.size()) + ")");
  // Each run has its own transaction, so one failure leaves the other deletions in place. The
  // counter moves only after the delete and the upload have both succeeded.
  for (const catalogue::BackupHistoryDomain& run : to_delete) {
    try {
      DeleteBackupDataAsync(run);
      ++records_deleted_;
    } catch (const std::exception& e) {
      LogError("Failed to delete backup record BID=" + std::to_string(run.BID) + ": " + e.what());
      has_failed_scope_ = true;
    }
  }
}

// Fetches the runs that retention may judge. The filter admits only Status 10 and 15, so a run in
// another state is neither counted nor deleted here.
std::vector<catalogue::BackupHistoryDomain> RuvBackupDataCleaner::GetBackupHistories() {
  catalogue::DBDomainBackup db(Root(), domain_, Password());
  if (!db.OpenDB()) {
    LogError("Failed to open backup database: " + db.LastErrorMsg());
    return {};
  }
  ScopedClose close(db);
  std::vector<catalogue::BackupHistoryDomain> runs;
  try {
    // The limit is tested after a page has been added, so the result can exceed it: with pages of
    // 300 rows, reading stops after the seventh page with 2100.
    for (int32_t page = 1;; ++page) {
      std::vector<catalogue::BackupHistoryDomain> rows =
          db.GetDomainHistory("Status = 10 OR Status = 15", {}, page, "StartAt", false);
      runs.insert(runs.end(), rows.begin(), rows.end());
      if (rows.empty() || runs.size() >= kHistoryReadLimit)
        break;
    }
    LogDebug("Retrieved " + std::to_string(runs.size()) + " backup history records");
  } catch (const std::exception& e) {
    LogErrorWithTrace(std::string("Failed to get backup histories: ") + e.what(), e);
    has_failed_scope_ = true;
  }
  return runs;
}

// The policy sees only start times and answers with indexes, so times[i] must belong to runs[i].
// For three runs and a selection of {0, 2}, the first and third are returned, in their input
// order.
std::vector<catalogue::BackupHistoryDomain> RuvBackupDataCleaner::GetRecordsToKeep(
    const std::vector<catalogue::BackupHistoryDomain>& runs) {
  // Taken once, so that all runs are measured against the same moment.
  const catalogue::DateTime now = EngineLocalNow();
  LogDebug("Applying retention policy to " + std::to_string(runs.size()) +
           " records: " + catalogue::RetentionPolicy::Describe(domain_info_.Retentions));
  std::vector<docdb::DateTime> times;
  times.reserve(runs.size());
  for (const catalogue::BackupHistoryDomain& run : runs)
    times.push_back(run.StartAt);
  std::set<int> selected =
      catalogue::RetentionPolicy::SelectIndexesToKeep(times, domain_info_.Retentions, now);
  std::vector<catalogue::BackupHistoryDomain> kept;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (selected.contains(static_cast<int>(i)))
      kept.push_back(runs[i]);
  }
  LogDebug("Retention: keeping " + std::to_string(kept.size()) + " of " +
           std::to_string(runs.size()) + " records");
  return kept;
}

// Deletes one run's rows in a transaction, uploads the changed file and then adds the estimated
// gain to the totals. Failures are rethrown for CleanupBackupHistoriesAsync to record.
void RuvBackupDataCleaner::DeleteBackupDataAsync(const catalogue::BackupHistoryDomain& run) {
  const std::string bid = std::to_string(run.BID);
  LogDebug("Deleting backup data for BID: " + bid + " from " + CleanerRunTimeText(run.StartAt));
  // The run's details are read in the transaction that deletes them: the file is opened once.
  Transactional<catalogue::DBDomainBackup> db(Root(), domain_, Password());
  size_t details = 0;
  {
    // This block ends before the upload, so the database is closed by the time its file is sent.
    ScopedClose close(db);
    try {
      if (!db.OpenDB())
        throw std::runtime_error("Cannot open backup database: " + db.LastErrorMsg());
      db.Begin();
      // Only the number of rows is needed, but it must be taken before the delete removes them.
      details = GetBackupDetails(db, run.BID).size();
    } catch (const std::exception& e) {
      // Also reached when OpenDB failed and Begin never ran, so Rollback has to cope without an
      // open transaction.
      db.Rollback();
      LogErrorWithTrace("Failed to get backup details for BID " + bid + ": " + e.what(), e);
      throw;
    }
    // If the history row turns out not to exist, the rollback also restores the error and detail
    // rows removed just before.
    try {
      DeleteDatabaseRecords(db, run.BID);
      db.Commit();
    } catch (...) {
      db.Rollback();
      throw;
    }
  }
  // The local delete is already committed here. If the upload throws, the caller marks the scope
  // as failed and the totals below stay unchanged.
  UploadDatabaseFileAsync(db.DBFileNameBase(), db.DBFilePath());
  LogDebug("    Deleted database records for BID: " + bid);
  const int64_t estimate = EstimateDatabaseSize(static_cast<int32_t>(details), run.ErrorCount);
  database_bytes_freed_ += estimate;
  domain_db_usage_reduction_ += estimate;
}

// Collects all pages of a run's details within the caller's open transaction.
std::vector<catalogue::BackupHistoryDetail> RuvBackupDataCleaner::GetBackupDetails(
    catalogue::DBDomainBackup& db, int32_t bid) {
  std::vector<catalogue::BackupHistoryDetail> details;
  for (int32_t page = 1;; ++page) {
    catalogue::CataloguePage<catalogue::BackupHistoryDetail> rows =
        db.GetBackupDetails(bid, "", false, page);
    // Tested before the empty-page check, because a failed read could otherwise pass for the end
    // of the list.
    if (!db.LastErrorMsg().empty())
      throw std::runtime_error("Cannot read backup details: " + db.LastErrorMsg());
    if (rows.Rows.empty())
      break;
    details.insert(details.end(), rows.Rows.begin(), rows.Rows.end());
    // Saves a query for a page past the end: with TotalPages at 3, the loop stops after the third.
    if (page >= rows.TotalPages)
      break;
  }
  LogTrace("Retrieved " + std::to_string(details.size()) + " backup details for BID " +
           std::to_string(bid));
  return details;
}

// Must run inside the caller's transaction. Dependent rows go first and the history row last, and
// a false result there throws so that all three deletes are undone.
void RuvBackupDataCleaner::DeleteDatabaseRecords(catalogue::DBDomainBackup& db, int32_t bid) {
  db.DeleteErrorHistory(bid);
  db.DeleteDetailHistory(bid);
  if (!db.DeleteBackupHistory(bid))
    throw std::runtime_error("Backup history record does not exist: BID=" + std::to_string(bid));
}

// A rough size from row counts, not a measurement. With 40 details and 3 errors it gives 20000 +
// 600 + 1024 = 21624 bytes.
int64_t RuvBackupDataCleaner::EstimateDatabaseSize(int32_t detail_rows, int32_t error_count) {
  return static_cast<int64_t>(detail_rows * 500) + static_cast<int64_t>(error_count * 200) + 1024;
}

// Turns a false result from the storage into an exception, so no caller carries on as if the file
// had been saved. Needs storage_, which ExecuteCleanupAsync sets before the phases.
void RuvBackupDataCleaner::UploadDatabaseFileAsync(const std::string& relative_path,
                                                   const std::string& local_path) {
  if (!storage_->SaveBlobFileAsync(host::RuvGlobals::StorageContainerName, relative_path,
                                   local_path))
    throw docdb::IOException("Storage did not save database file: " + relative_path);
  LogTrace("      Uploaded database file: " + relative_path);
}

// Writes the rows that RemoveSnapshotFiles queued to the root local index. It runs after each
// scope's file removal and once more at the end of the run.
void RuvBackupDataCleaner::UpdateLocalIndexFilesAsync() {
  if (pending_index_files_.empty()) {
    LogDebug("No index files to update");
    return;
  }
  catalogue::DBLocalIndex index(Root(), Password(), catalogue::RarOzurid_DB_TYPE::LOCALFILE_LIST,
                                "", "");
  std::error_code ec;
  // A missing file throws without OpenDB being tried.
  if (!std::filesystem::exists(index.DBFilePath(), ec) || !index.OpenDB())
    throw std::runtime_error("Cannot open local index database: " + index.LastErrorMsg());
  ScopedClose close(index);
  const int32_t written = index.ReplaceLocalFiles(pending_index_files_);
  const size_t pending = pending_index_files_.size();
  // The count must match exactly: 4 rows written for 5 pending is an error, and the list then
  // stays as it is.
  if (written < 0 || static_cast<size_t>(written) != pending)
    throw std::runtime_error("Local index update affected " + std::to_string(written) +
                             " record(s), expected " + std::to_string(pending) + ".");
  LogInfo("Updated " + std::to_string(pending) + " local index file records");
  // Cleared only after the count was confirmed. Without this the next scope would write the same
  // rows again and its count would include them.
  pending_index_files_.clear();
}

// The database figure mixes estimates for backup runs with sizes taken for snapshots and scope
// data. The domain DB line repeats those bytes as a separate tally and is not part of the total.
void RuvBackupDataCleaner::LogCleanupSummary() {
  using host::RuvUtilities;
  LogInfo("=== Cleanup Summary ===");
  LogInfo("Records deleted: " + std::to_string(records_deleted_));
  LogInfo("Snapshot files deleted: " + std::to_string(snapshot_files_deleted_));
  LogInfo("Database space freed: " + RuvUtilities::ToPrettySize(database_bytes_freed_));
  LogInfo("Storage space freed: " + RuvUtilities::ToPrettySize(storage_bytes_freed_));
  LogInfo("Total space freed: " +
          RuvUtilities::ToPrettySize(database_bytes_freed_ + storage_bytes_freed_));
  LogInfo("Domain DB usage reduced by: " + RuvUtilities::ToPrettySize(domain_db_usage_reduction_));
  LogInfo("Domain file usage reduced by: " +
          RuvUtilities::ToPrettySize(domain_file_usage_reduction_));
  LogInfo("=======================");
}

}  // namespace jobs
