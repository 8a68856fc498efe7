// One clean-up run: pre-checks, the lease, every active domain, the marker and the report.
#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "catalogue/catalogue_time.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domains.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "jobs/ruv_clean_data_schedule.h"
#include "jobs/ruv_data_gate.h"

namespace jobs {
namespace {

// Closes a catalogue on every way out of a scope.
class CleanupCloseOnExit {
 public:
  // Built only after OpenDB has succeeded, so the early returns on a failed open never reach a
  // close.
  explicit CleanupCloseOnExit(catalogue::DBObjectBase& db) : db_(db) {}
  ~CleanupCloseOnExit() { db_.CloseDB(); }
  CleanupCloseOnExit(const CleanupCloseOnExit&) = delete;
  CleanupCloseOnExit& operator=(const CleanupCloseOnExit&) = delete;

 private:
  // A plain reference: declare the guard after the catalogue it closes, so that it runs first when
  // the scope unwinds.
  catalogue::DBObjectBase& db_;
};

// Throws when the settings or their storage part are missing. The callers sit under a try that
// turns this into a logged error, so none of them tests for null.
std::shared_ptr<host::StorageOptions> CleanupStorageOptions() {
  std::shared_ptr<host::StorageOptions> storage =
      host::RuvGlobals::Options ? host::RuvGlobals::Options->StorageOption() : nullptr;
  if (!storage)
    throw std::logic_error("Storage settings are not loaded.");
  return storage;
}

// Zero-padded so that report lines align, for example 2024-03-05 00:10:07.
std::string CleanupTimeText(const catalogue::DateTime& time) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", time.Year(), time.Month(), time.Day(),
                     time.Hour(), time.Minute(), time.Second());
}

// Both conditions must hold: a cancellation exception that arrives without a requested stop is
// treated as an ordinary failure and recorded.
bool IsCleanupCancellation(const std::exception& e, const std::stop_token& stop) {
  return stop.stop_requested() && dynamic_cast<const host::OperationCanceledException*>(&e);
}

}  // namespace

// The monitor is held only to test and set the flag, not for the run itself. A call that finds a
// run in progress gets fresh statistics back at once instead of waiting.
CleanupStatistics RuvCleanDataSchedule::ExecuteCleanupAsync(std::stop_token stop) {
  {
    std::lock_guard lock(monitor_);
    if (running_) {
      LogWarn("Cleanup is already in progress, skipping");
      return CleanupStatistics();
    }
    running_ = true;
  }
  // Releases the lease this run took and clears the running flag on every way out.
  struct RunEnd {
    RuvCleanDataSchedule& self;
    bool lease_taken = false;
    // The guard is created after the flag is set, so a skipped call cannot clear the flag of the
    // run in progress. The lease goes back before the flag falls; in the other order a new run
    // could start while this one still held the lease.
    ~RunEnd() {
      if (lease_taken)
        RuvDataGate::ReleaseCleanupLease();
      std::lock_guard lock(self.monitor_);
      self.running_ = false;
    }
  } end{*this};

  // Filled by reference in the steps, so figures and errors gathered before an exception survive
  // into the returned result.
  CleanupStatistics run;
  try {
    RunCleanupSteps(run, end.lease_taken, stop);
  } catch (const std::exception& e) {
    // Rethrown without an entry in the errors; unwinding through the guard above still releases
    // the lease.
    if (IsCleanupCancellation(e, stop))
      throw;
    const std::string text = std::string("Cleanup execution failed: ") + e.what();
    LogError(text);
    LogTrace(host::ErrorText(e));
    run.Errors.push_back(text);
  }
  return run;
}

// Works through pre-checks, lease, domains, marker and report. The lease flag is an out parameter
// rather than a result because the caller's guard must release the lease even when a later step
// throws. The early returns write neither marker nor report.
void RuvCleanDataSchedule::RunCleanupSteps(CleanupStatistics& run, bool& lease_taken,
                                           std::stop_token stop) {
  // Checked before the lease, so that a day already cleaned does not wait for running data jobs.
  if (!PerformPreCleanupChecksAsync()) {
    LogInfo("Pre-cleanup checks failed, cleanup aborted");
    return;
  }
  if (!WaitForCleanupLeaseAsync(stop)) {
    LogWarn("Backup tasks did not complete within time limit, cleanup aborted");
    run.Errors.push_back("Backup tasks timeout - cleanup aborted");
    return;
  }
  lease_taken = true;
  const std::vector<catalogue::DomainInfo> domains = GetDomainsForCleanup();
  // The list is also empty when reading it failed. Leaving without the marker keeps such a day
  // from being recorded as cleaned.
  if (domains.empty()) {
    LogInfo("No domains found for cleanup");
    return;
  }
  LogInfo(fmt::format("Found {} domain(s) for cleanup", domains.size()));
  bool failed = false;
  for (const catalogue::DomainInfo& info : domains) {
    // A stop is looked for between domains, so the one in progress is finished first. The throw
    // stands outside the try below, which would otherwise record the stop as a domain failure and
    // go on.
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    try {
      const CleanupStatistics domain = CleanupDomainAsync(info);
      MergeStatistics(run, domain);
      // Counts domains that ended with errors too; only one whose exception escapes to the catch
      // below is left out.
      run.DomainsProcessed += 1;
      // A domain can return normally and still carry errors. With five domains and one such error,
      // all five are merged, but the day gets no marker.
      failed = failed || !domain.Errors.empty();
    } catch (const std::exception& e) {
      // CleanupDomainAsync keeps most failures to itself; this takes the rest, such as one from
      // disposing the cleaner, so that the remaining domains still get their turn.
      const std::string text = "Failed to cleanup domain " + info.Domain() + ": " + e.what();
      LogError(text);
      LogTrace(host::ErrorText(e));
      run.Errors.push_back(text);
      failed = true;
    }
  }
  // Failures that are only logged, in the usage figures or the upload leftovers, do not set the
  // flag and so do not hold back the marker.
  if (!failed)
    UpdateCleanupRecordAsync();
  else
    LogWarn(
        "Cleanup finished with errors; today's completion marker was not written so the next "
        "run retries");
  // Must precede the report, which prints the run's end time and duration.
  run.Finish();
  LogCleanupReport(run);
}

// An exception counts as a refusal: when the checks cannot be made, nothing is deleted. The caller
// sees the same false for every reason, and no error enters the statistics.
bool RuvCleanDataSchedule::PerformPreCleanupChecksAsync() {
  try {
    LogInfo("Performing pre-cleanup checks");
    if (!host::RuvGlobals::Options || !host::RuvGlobals::Options->AppOption()->IsInit) {
      LogWarn("System is not initialized, cleanup aborted");
      return false;
    }
    if (HasCleanedTodayAsync()) {
      LogInfo("Cleanup already performed today, skipping");
      return false;
    }
    if (!IsInCleanupTimeWindow()) {
      LogWarn("Current time is outside cleanup window, cleanup aborted");
      return false;
    }
    LogInfo("Pre-cleanup checks passed");
    return true;
  } catch (const std::exception& e) {
    LogError(std::string("Pre-cleanup checks failed: ") + e.what());
    LogTrace(host::ErrorText(e));
    return false;
  }
}

// Reads the domains from the index database, not from the cached list, and keeps those with status
// 0. Failures are logged and give an empty list.
std::vector<catalogue::DomainInfo> RuvCleanDataSchedule::GetDomainsForCleanup() {
  std::vector<catalogue::DomainInfo> active;
  try {
    std::shared_ptr<host::StorageOptions> storage = CleanupStorageOptions();
    catalogue::DBDomains db(storage->IndexDBPath, storage->EncryptPassword);
    if (!db.OpenDB()) {
      LogError("Failed to open domains database: " + db.LastErrorMsg());
      return active;
    }
    CleanupCloseOnExit close(db);
    for (catalogue::DomainInfo& info : db.GetDomains()) {
      if (info.Status == 0)
        active.push_back(std::move(info));
    }
    LogInfo(fmt::format("Found {} active domain(s) for cleanup", active.size()));
  } catch (const std::exception& e) {
    LogError(std::string("Failed to get domains for cleanup: ") + e.what());
    LogTrace(host::ErrorText(e));
    // A partly filled list must not get out: its domains could all succeed, and the marker would
    // then cover domains that were never visited.
    active.clear();
  }
  return active;
}

// Gathers one domain's figures and errors. The cleaner is held here rather than in CleanDomainData
// so that it can be disposed of after an exception as well.
CleanupStatistics RuvCleanDataSchedule::CleanupDomainAsync(const catalogue::DomainInfo& info) {
  CleanupStatistics stats;
  const std::string& domain = info.Domain();  // stored in lower case
  std::optional<RuvBackupDataCleaner> cleaner;
  // A retention of -1 keeps records and restore history, but upload leftovers are still removed
  // below.
  if (info.Retentions == -1) {
    LogInfo("Skipping cleanup for domain " + domain + ": keep all records");
  } else {
    try {
      CleanDomainData(info, domain, cleaner, stats);
    } catch (const std::exception& e) {
      // Caught here so that figures already set are kept. If 40 records were deleted and the
      // restore database then fails to open, the result holds both the 40 and the error.
      const std::string text = "Exception during cleanup of domain " + domain + ": " + e.what();
      LogError(text);
      LogTrace(host::ErrorText(e));
      stats.Errors.push_back(text);
    }
  }
  DeleteUploadLeftovers(domain);
  // Empty when the domain keeps all records or when constructing the cleaner threw.
  if (cleaner)
    cleaner->Dispose();
  stats.Finish();
  stats.DomainsProcessed = 1;
  return stats;
}

// Cleans the backup data first, then corrects the usage figures, then expires the restore history.
// A cleaner that reports failure ends the work before the last two steps.
void RuvCleanDataSchedule::CleanDomainData(const catalogue::DomainInfo& info,
                                           const std::string& domain,
                                           std::optional<RuvBackupDataCleaner>& cleaner,
                                           CleanupStatistics& stats) {
  LogInfo("Starting cleanup for domain: " + domain);
  cleaner.emplace(domain, info);
  if (!cleaner->ExecuteCleanupAsync()) {
    const std::string text = "Domain " + domain + " cleanup failed";
    LogError(text);
    stats.Errors.push_back(text);
    return;
  }
  stats.RecordsDeleted = cleaner->RecordsDeleted();
  stats.SnapshotFilesDeleted = cleaner->SnapshotFilesDeleted();
  stats.DatabaseSpaceFreed = cleaner->DatabaseBytesFreed();
  stats.StorageSpaceFreed = cleaner->StorageBytesFreed();
  LogInfo("Domain " + domain + " cleanup completed successfully");
  LogInfo(fmt::format("  Records deleted: {}", stats.RecordsDeleted));
  LogInfo(fmt::format("  Snapshot files deleted: {}", stats.SnapshotFilesDeleted));
  LogInfo("  Database space freed: " + host::RuvUtilities::ToPrettySize(stats.DatabaseSpaceFreed));
  LogInfo("  Storage space freed: " + host::RuvUtilities::ToPrettySize(stats.StorageSpaceFreed));
  // Done before the restore history, so that a failure there cannot leave the usage figures
  // uncorrected for data already deleted.
  UpdateDomainStatistics(domain, *cleaner);

  std::shared_ptr<host::StorageOptions> storage = CleanupStorageOptions();
  // A domain without this file has no restore history to expire, which is not an error.
  if (!std::filesystem::exists(std::filesystem::path(storage->IndexDBPath) / domain /
                               "restore.db9"))
    return;
  catalogue::DBDomainRestore restore(storage->IndexDBPath, domain, storage->EncryptPassword);
  // Thrown rather than just logged, so that it lands in the domain's errors and holds back the
  // day's marker.
  if (!restore.OpenDB())
    throw std::runtime_error("Failed to open restore database for cleanup: " +
                             restore.LastErrorMsg());
  CleanupCloseOnExit close(restore);
  const int64_t deleted = restore.DeleteExpiredRestoreHistory(info.Retentions, EngineLocalNow());
  // One 64-bit result carries two counts: jobs in the low half, logs in the high half. For
  // example, 51539607555 is 12 * 2^32 + 3, so 3 jobs and 12 logs, which adds 15 to the records
  // deleted.
  const auto jobs = static_cast<int32_t>(deleted & 0xFFFFFFFF);
  const auto logs = static_cast<int32_t>(deleted >> 32);
  stats.RecordsDeleted += jobs + logs;
  LogInfo(fmt::format("  Restore history deleted: {} job(s), {} log(s)", jobs, logs));
}

// Applies the cleaner's reductions to the stored domain row, then brings the cached copy into
// line. Failures are only logged and do not make the domain count as failed.
void RuvCleanDataSchedule::UpdateDomainStatistics(const std::string& domain,
                                                  const RuvBackupDataCleaner& cleaner) {
  try {
    std::shared_ptr<host::StorageOptions> storage = CleanupStorageOptions();
    catalogue::DBDomains db(storage->IndexDBPath, storage->EncryptPassword);
    if (!db.OpenDB()) {
      LogError("Failed to open domains database for statistics update: " + db.LastErrorMsg());
      return;
    }
    CleanupCloseOnExit close(db);
    const int64_t db_used = cleaner.DomainDbUsageReduction();
    const int64_t file_used = cleaner.DomainFileUsageReduction();
    // Amounts are passed as magnitudes under keys with a leading minus. Reductions of 500 and 200
    // give 500, 200 and a total of 700.
    const int32_t updated = db.UpdateEx("DomainInfo", domain,
                                        {{"-DBUsed", std::abs(db_used)},
                                         {"-FileUsed", std::abs(file_used)},
                                         {"-TotalUsed", std::abs(db_used + file_used)}},
                                        "Domain");
    if (updated != 1) {
      LogError("Failed to update domain statistics for " + domain);
      return;
    }
    // The row is read back so that the cache takes the stored figures instead of computing its
    // own. Only the three usage fields are copied, leaving the other cached fields as they are.
    if (std::optional<catalogue::DomainInfo> stored = db.GetDomainInfo(domain)) {
      host::RuvGlobalsCatalogue::UpdateDomainInfoFields(domain, [&](catalogue::DomainInfo& cached) {
        cached.TotalUsed = stored->TotalUsed;
        cached.FileUsed = stored->FileUsed;
        cached.DBUsed = stored->DBUsed;
      });
    }
    LogDebug("Updated domain statistics for " + domain);
  } catch (const std::exception& e) {
    LogError("Failed to update domain statistics for " + domain + ": " + e.what());
    LogTrace(host::ErrorText(e));
  }
}

// Leaves out the domain's times and its DomainsProcessed of 1, because the run keeps its own times
// and counts each domain itself; adding it here would count domains twice.
void RuvCleanDataSchedule::MergeStatistics(CleanupStatistics& run,
                                           const CleanupStatistics& domain) {
  run.RecordsDeleted += domain.RecordsDeleted;
  run.SnapshotFilesDeleted += domain.SnapshotFilesDeleted;
  run.DatabaseSpaceFreed += domain.DatabaseSpaceFreed;
  run.StorageSpaceFreed += domain.StorageSpaceFreed;
  run.Errors.insert(run.Errors.end(), domain.Errors.begin(), domain.Errors.end());
}

// Stores the engine's local time at the end of the work, not at its start. An exception here is
// only logged: the cleaning is done, and the run's errors stay as they were.
void RuvCleanDataSchedule::UpdateCleanupRecordAsync() {
  try {
    if (marker_.WriteConfTimeAsync(catalogue::ToHostDateTime(EngineLocalNow())))
      LogDebug("Cleanup record updated successfully");
  } catch (const std::exception& e) {
    LogError(std::string("Failed to update cleanup record: ") + e.what());
    LogTrace(host::ErrorText(e));
  }
}

void RuvCleanDataSchedule::LogCleanupReport(const CleanupStatistics& run) {
  using host::RuvUtilities;
  LogInfo("=== Enhanced Data Cleanup Report ===");
  LogInfo("Execution time: " + CleanupTimeText(run.StartTime) + " - " +
          CleanupTimeText(run.EndTime));
  // Floating-point division keeps the fraction: a run of 90 seconds prints as 1.5 minutes.
  LogInfo(fmt::format("Duration: {:.1f} minutes",
                      static_cast<double>(run.DurationTicks) /
                          static_cast<double>(catalogue::DateTime::kTicksPerMinute)));
  LogInfo(fmt::format("Domains processed: {}", run.DomainsProcessed));
  LogInfo(fmt::format("Records deleted: {}", run.RecordsDeleted));
  LogInfo(fmt::format("Snapshot files deleted: {}", run.SnapshotFilesDeleted));
  LogInfo("Database space freed: " + RuvUtilities::ToPrettySize(run.DatabaseSpaceFreed));
  LogInfo("Storage space freed: " + RuvUtilities::ToPrettySize(run.StorageSpaceFreed));
  LogInfo("Total space freed: " +
          RuvUtilities::ToPrettySize(run.DatabaseSpaceFreed + run.StorageSpaceFreed));
  // Repeats errors that were logged as they happened, so that the report can be read alone.
  if (run.Errors.empty()) {
    LogInfo("No errors encountered during cleanup");
  } else {
    LogWarn(fmt::format("Errors encountered: {}", run.Errors.size()));
    for (const std::string& error : run.Errors)
      LogWarn("  - " + error);
  }
  LogInfo("=====================================");
}

}  // namespace jobs
