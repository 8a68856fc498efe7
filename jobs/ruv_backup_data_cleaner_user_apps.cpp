// Phase 1: the snapshots of every backed-up user's calendars, contacts, tasks and Drive.
#include <algorithm>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "catalogue/db_domain_users.h"
#include "catalogue/db_user_calandar_snapshot.h"
#include "catalogue/db_user_calandars.h"
#include "catalogue/db_user_contact_snapshot.h"
#include "catalogue/db_user_contacts.h"
#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "catalogue/db_user_task_snapshot.h"
#include "catalogue/db_user_tasks.h"
#include "catalogue/retention_policy.h"
#include "host/ruv_globals.h"
#include "jobs/engine_local_time.h"
#include "jobs/ruv_backup_data_cleaner.h"
#include "jobs/ruv_backup_data_cleaner_workers.h"
#include "storage/async_file.h"

namespace jobs {

namespace {

namespace fs = std::filesystem;

// A snapshot-log row's time: its SID as UTC seconds, on the local clock.
catalogue::DateTime SnapshotRowTime(int32_t sid) {
  // Widened to 64 bits before multiplying, because tick counts do not fit in 32. A SID of 86400 is
  // 1970-01-02 00:00:00 UTC and becomes 02:00:00 where the offset is two hours.
  const int64_t utc = catalogue::DateTime::kUnixEpochTicks +
                      static_cast<int64_t>(sid) * catalogue::DateTime::kTicksPerSecond;
  // The offset is looked up for the row's own moment, so rows on either side of a daylight-saving
  // change each get the right one. The result can then be compared with EngineLocalNow.
  return catalogue::DateTime(utc + catalogue::DateTime::LocalOffsetTicksAtUtc(utc),
                             docdb::DateTimeKind::Local);
}

}  // namespace

// Cleans the users in list order while a background task reads the next user's snapshots. Failing
// to read the list ends the phase, and a failure in one user does not stop the next.
void RuvBackupDataCleaner::CleanupUserAppsDataAsync() {
  LogInfo("Cleaning up user application data");
  std::vector<catalogue::BackupUser> users;
  try {
    users = GetAllUsers();
  } catch (const std::exception& e) {
    LogError(std::string("Failed to get users: ") + e.what());
    has_failed_scope_ = true;
    // Leaving the phase by exception makes PerformCleanupAsync skip phases 2 and 3.
    throw;
  }
  if (users.empty()) {
    LogDebug("No users found for cleanup");
    return;
  }
  LogInfo("Processing " + std::to_string(users.size()) + " users");
  // The next user's snapshot files (key derivations: CPU) are read while this user's objects go
  // (mostly waits on the storage).
  std::future<UserSnapshotReads> next;
  // At most one user is read ahead. The first finds nothing prepared and starts the read for the
  // second; the second waits for that read and then starts the one for the third.
  for (size_t i = 0; i < users.size(); ++i) {
    const catalogue::BackupUser& user = users[i];
    const std::string email = user.PrimaryEmail.value_or("");
    const std::string user_id = user.UserID.value_or("");
    // get() has to come before next is assigned again. It waits for the background read, hands
    // over its results and leaves the future invalid, which is also why valid() is tested.
    UserSnapshotReads ahead = next.valid() ? next.get() : UserSnapshotReads{};
    // std::async copies the ID, so the temporary string may end here. The task runs on this object
    // alongside the cleanup below, so it must leave the counters, ahead_ and the pending rows
    // alone; it returns its findings by value.
    if (i + 1 < users.size())
      next = std::async(std::launch::async, &RuvBackupDataCleaner::ReadUserSnapshotsAhead, this,
                        users[i + 1].UserID.value_or(""));
    // Points at a local of this iteration, so it must be reset below before that local goes away.
    ahead_ = &ahead;
    LogDebug("Processing user: " + email);
    // CleanupUserAppDataAsync rethrows, so the first app that fails ends this user's turn and the
    // remaining apps wait for another run.
    try {
      for (google::GOOGLE_APP app : kSnapshotApps)
        CleanupUserAppDataAsync(app, user_id);
      if (domain_info_.IsGmail)
        CleanupUserGmailDataAsync(user_id);
    } catch (const std::exception& e) {
      LogError("Failed to cleanup data for user " + email + ": " + e.what());
      has_failed_scope_ = true;
    }
    ahead_ = nullptr;
  }
}

// An absent file yields an empty list, while a file that cannot be opened or read throws. An empty
// result therefore means that there is nothing to clean, not that reading failed.
std::vector<catalogue::BackupUser> RuvBackupDataCleaner::GetAllUsers() {
  catalogue::DBDomainUsers db(Root(), domain_, Password());
  if (!CatalogueFileExists(db.DBFilePath())) {
    LogDebug("Users database not found: " + db.DBFilePath());
    return {};
  }
  if (!db.OpenDB())
    throw std::runtime_error("Cannot open users database: " + db.LastErrorMsg());
  ScopedClose close(db);
  std::vector<catalogue::BackupUser> users = db.GetAllUsers();
  if (!db.LastErrorMsg().empty())
    throw std::runtime_error("Cannot read users database: " + db.LastErrorMsg());
  LogDebug("Retrieved " + std::to_string(users.size()) + " users");
  return users;
}

// Only logs. It deletes nothing and leaves all totals as they are.
void RuvBackupDataCleaner::CleanupUserGmailDataAsync(const std::string& user_id) {
  LogTrace("  Gmail retention cleanup skipped for user " + user_id +
           ": Gmail has no version snapshots, nothing is safe to delete by version");
}

// Cleans one app of one user in the same steps as a shared drive, but passes failures on after
// marking the scope, so the caller drops the rest of this user.
void RuvBackupDataCleaner::CleanupUserAppDataAsync(google::GOOGLE_APP app,
                                                   const std::string& user_id) {
  if (app == google::GOOGLE_APP::GMAIL) {
    CleanupUserGmailDataAsync(user_id);
    return;
  }
  const std::string name = google::GoogleAppName(app);
  const std::string scope = name + "/" + user_id;
  try {
    std::unique_ptr<catalogue::DBUserBase> data;
    // A typed view of the object that data owns, set only for Drive, whose deletion needs more
    // than the base class. It stays valid as long as data does.
    Transactional<catalogue::DBUserDrives>* drives = nullptr;
    switch (app) {
      case google::GOOGLE_APP::CALENDARS:
        data = std::make_unique<catalogue::DBUserCalandars>(Root(), domain_, user_id, Password());
        break;
      case google::GOOGLE_APP::CONTACTS:
        data = std::make_unique<catalogue::DBUserContacts>(Root(), domain_, user_id, Password());
        break;
      case google::GOOGLE_APP::TASKS:
        data = std::make_unique<catalogue::DBUserTasks>(Root(), domain_, user_id, Password());
        break;
      case google::GOOGLE_APP::DRIVES: {
        auto made = std::make_unique<Transactional<catalogue::DBUserDrives>>(Root(), domain_,
                                                                             user_id, Password());
        // Taken before the move, which leaves made empty.
        drives = made.get();
        data = std::move(made);
        break;
      }
      default:
        // An app outside the four is only warned about and does not count as a failed scope.
        LogWarn("Unsupported app type: " + name);
        return;
    }
    // A user who has no file for this app is passed over without an error. The same holds for the
    // snapshot log below.
    if (!OpenScopeCatalogue(*data, "Database not found for " + name + ": " + data->DBFilePath(),
                            "Cannot open " + name + " database for user " + user_id + ": "))
      return;
    ScopedClose close_data(*data);
    catalogue::DBUserSnapshotLogs logs(Root(), domain_, user_id, app, Password());
    if (!OpenScopeCatalogue(
            logs, "Snapshot logs database not found for " + name + " user " + user_id,
            "Cannot open snapshot logs database for " + name + " user " + user_id + ": "))
      return;
    ScopedClose close_logs(logs);
    LogTrace("  Cleaning " + name + " data for user " + user_id);

    std::vector<catalogue::SnapshotLog> rows =
        logs.GetAllSnapshotLogs(catalogue::DateTime::MinValue());
    // Planning from a partly read log could treat a needed snapshot as unknown and leave its keys
    // unprotected.
    if (!logs.LastErrorMsg().empty())
      throw catalogue::RetentionSafetyException("Cannot read snapshot logs for " + name + " user " +
                                                user_id + ": " + logs.LastErrorMsg());
    std::vector<SnapshotRow> refs;
    for (const catalogue::SnapshotLog& row : rows)
      refs.push_back({row.SID, row.SnapshotId});
    const SnapshotPlan plan = PlanSnapshotDeletion(refs);
    if (plan.DroppedSids.empty()) {
      LogTrace("    No " + name + " snapshots to delete for user " + user_id);
      return;
    }

    std::set<std::string> keys = GetScopeKeysToDelete(
        plan, scope, [&](const std::vector<int32_t>& snapshots, bool missing_allowed) {
          return GetUserAppKeysToDeleteAsync(user_id, app, snapshots, missing_allowed);
        });
    int32_t count = 0;
    // No keys means that everything in the dropped snapshots is still used by kept ones. The count
    // stays 0 and the data file is not uploaded, but the snapshot files and log rows below are
    // still removed.
    if (!keys.empty()) {
      if (drives)
        count = DeleteUserDriveDataAsync(domain_, user_id, *drives, keys);
      else
        count = data->DeleteHistoryData(std::vector<std::string>(keys.begin(), keys.end()));
    }
    // The data is uploaded before the snapshot files go, and the log rows are removed at the very
    // end. A failure in between leaves rows that let the next run find the same snapshots again.
    CommitScopeData(*data, count);
    DeleteUserAppSnapshotFilesAsync(domain_, user_id, app, plan.Candidates);
    UpdateLocalIndexFilesAsync();
    CommitSnapshotLogs(logs, logs.DeleteSnapshotLogs(plan.DroppedSids), plan.DroppedSids.size(),
                       "Snapshot log");
    LogTrace("    " + std::to_string(count) + " " + name + " item(s) deleted for user " + user_id);
  } catch (const catalogue::RetentionSafetyException& e) {
    LogError("Retention safety check failed for " + scope + ", scope skipped: " + e.what());
    has_failed_scope_ = true;
    throw;
  } catch (const std::exception& e) {
    LogError("Failed to cleanup " + name + " data for user " + user_id + ": " + e.what());
    has_failed_scope_ = true;
    throw;
  }
}

// This overload reports problems through ec and does not throw, so a path that cannot be examined
// reads as absent.
bool RuvBackupDataCleaner::CatalogueFileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// There are three outcomes: false for a missing file, an exception for one that does not open, and
// true for an open database that the caller must close.
bool RuvBackupDataCleaner::OpenScopeCatalogue(catalogue::DBObjectBase& db,
                                              const std::string& absent_line,
                                              const std::string& open_failure) {
  if (!CatalogueFileExists(db.DBFilePath())) {
    LogTrace(absent_line);
    return false;
  }
  if (!db.OpenDB())
    throw std::runtime_error(open_failure + db.LastErrorMsg());
  return true;
}

// Turns log rows into a plan. Take rows (SID 100, number 1), (200, 1), (300, 2) and (400, 3) with
// the second and fourth selected: KeptNumbers is [1, 3], DroppedSids is [100, 300] and Candidates
// is [2], because number 1 is still in use.
RuvBackupDataCleaner::SnapshotPlan RuvBackupDataCleaner::PlanSnapshotDeletion(
    const std::vector<SnapshotRow>& rows) {
  std::vector<docdb::DateTime> times;
  times.reserve(rows.size());
  for (const SnapshotRow& row : rows)
    times.push_back(SnapshotRowTime(row.Sid));
  const std::set<int> selected = catalogue::RetentionPolicy::SelectIndexesToKeep(
      times, domain_info_.Retentions, EngineLocalNow());
  SnapshotPlan plan;
  // Log rows are later deleted by SID, so a row that shares its SID with a kept one must not be
  // dropped.
  std::set<int32_t> kept_sids;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!selected.contains(static_cast<int>(i)))
      continue;
    kept_sids.insert(rows[i].Sid);
    if (std::find(plan.KeptNumbers.begin(), plan.KeptNumbers.end(), rows[i].Number) ==
        plan.KeptNumbers.end())
      plan.KeptNumbers.push_back(rows[i].Number);
  }
  // Needs a second pass, because a later row may keep the number that an earlier row drops. The
  // kept list has to be complete first.
  for (const SnapshotRow& row : rows) {
    if (kept_sids.contains(row.Sid))
      continue;
    plan.DroppedSids.push_back(row.Sid);
    // Each number enters once, in the order of first sight. Equal rows and an equal selection so
    // give equal lists, which the lookup of read-ahead results depends on.
    if (std::find(plan.KeptNumbers.begin(), plan.KeptNumbers.end(), row.Number) ==
            plan.KeptNumbers.end() &&
        std::find(plan.Candidates.begin(), plan.Candidates.end(), row.Number) ==
            plan.Candidates.end())
      plan.Candidates.push_back(row.Number);
  }
  return plan;
}

// Returns the keys found only in dropped snapshots. If the kept ones hold a and b and the
// candidates hold b and c, only c is returned.
std::set<std::string> RuvBackupDataCleaner::GetScopeKeysToDelete(
    const SnapshotPlan& plan, const std::string& scope, const SnapshotKeyReader& read_keys) {
  // A kept snapshot that is missing throws here, before anything is deleted, since its keys could
  // not be protected.
  std::set<std::string> reserved = read_keys(plan.KeptNumbers, false);
  // A candidate may be missing, because an earlier run can have removed the file and stopped
  // before its log row went.
  std::set<std::string> keys = read_keys(plan.Candidates, true);
  for (const std::string& key : reserved)
    keys.erase(key);
  // A last guard before deletion: after the subtraction the two sets should share no key.
  catalogue::RetentionPolicy::AssertDeletePlanDisjoint(&keys, &reserved, scope);
  return keys;
}

// Books and uploads a scope's data file after its items were deleted. With a count of zero or less
// nothing is booked, closed or uploaded.
void RuvBackupDataCleaner::CommitScopeData(catalogue::DBObjectBase& data, int32_t count) {
  if (count < 1)
    return;
  // Closed first, so that the upload does not send a file that is still open. The object's size
  // and paths are used after this point, so it must outlive the close.
  data.CloseDB();
  records_deleted_ += count;
  database_bytes_freed_ += data.AppendedSize();
  domain_db_usage_reduction_ += data.AppendedSize();
  UploadDatabaseFileAsync(data.DBFileNameBase(), data.DBFilePath());
}

// Uploads the log only if exactly the planned rows went: 2 deleted for 3 expected throws, and the
// stored copy stays as it was.
void RuvBackupDataCleaner::CommitSnapshotLogs(catalogue::DBObjectBase& logs, int32_t deleted,
                                              size_t expected, const std::string& kind) {
  if (deleted < 0 || static_cast<size_t>(deleted) != expected)
    throw std::runtime_error(kind + " deletion affected " + std::to_string(deleted) +
                             " record(s), expected " + std::to_string(expected) + ".");
  logs.CloseDB();
  UploadDatabaseFileAsync(logs.DBFileNameBase(), logs.DBFilePath());
}

// Builds the snapshot object without opening it. Null stands for an app that has no snapshots, so
// callers must test the result.
std::unique_ptr<catalogue::DBUserBase> RuvBackupDataCleaner::CreateUserAppSnapshot(
    const std::string& domain, const std::string& user_id, google::GOOGLE_APP app,
    int32_t snapshot) {
  switch (app) {
    case google::GOOGLE_APP::CALENDARS:
      return std::make_unique<catalogue::DBUserCalandarSnapshot>(Root(), domain, user_id,
                                                                 Password(), snapshot);
    case google::GOOGLE_APP::CONTACTS:
      return std::make_unique<catalogue::DBUserContactSnapshot>(Root(), domain, user_id, Password(),
                                                                snapshot);
    case google::GOOGLE_APP::DRIVES:
      return std::make_unique<catalogue::DBUserDriveSnapshot>(Root(), domain, user_id, Password(),
                                                              snapshot);
    case google::GOOGLE_APP::TASKS:
      return std::make_unique<catalogue::DBUserTaskSnapshot>(Root(), domain, user_id, Password(),
                                                             snapshot);
    default:
      return nullptr;
  }
}

// Reads the snapshots through the workers. Each call writes only its own slot, so no lock is
// needed and the results follow the input order whichever read ends first. The read function must
// be able to run concurrently and should report errors in its result.
std::vector<RuvBackupDataCleaner::SnapshotKeys> RuvBackupDataCleaner::ReadSnapshots(
    const std::vector<int32_t>& snapshots, const std::function<SnapshotKeys(int32_t)>& read) {
  std::vector<SnapshotKeys> results(snapshots.size());
  RuvBackupDataCleanerWorkers::ForEach(snapshots.size(), RuvBackupDataCleanerWorkers::Readers(),
                                       [&](size_t i) { results[i] = read(snapshots[i]); });
  return results;
}

// Merges the results in list order, so the first failure in the list is the one thrown, whatever
// the timing of the reads. The vector is taken by value because its strings are moved out.
std::set<std::string> RuvBackupDataCleaner::TakeSnapshotKeys(std::vector<SnapshotKeys> results,
                                                             bool missing_allowed,
                                                             const SnapshotTexts& texts) {
  std::set<std::string> keys;
  for (SnapshotKeys& result : results) {
    if (result.Failure)
      std::rethrow_exception(result.Failure);
    if (!result.Absent) {
      // The set drops keys that several snapshots share.
      keys.insert(std::make_move_iterator(result.Keys.begin()),
                  std::make_move_iterator(result.Keys.end()));
    } else if (!missing_allowed) {
      throw catalogue::RetentionSafetyException(texts.Missing + result.Path);
    } else {
      LogTrace(texts.Absent + result.Path);
    }
  }
  return keys;
}

std::set<std::string> RuvBackupDataCleaner::CollectSnapshotKeys(
    const std::vector<int32_t>& snapshots, bool missing_allowed, const SnapshotTexts& texts,
    const std::function<SnapshotKeys(int32_t)>& read) {
  return TakeSnapshotKeys(ReadSnapshots(snapshots, read), missing_allowed, texts);
}

// Prepares on the background thread what CleanupUserAppDataAsync will ask for. It is only a
// shortcut: a problem with an app leaves no entry and sets no failure flag, and the regular pass
// then reads the files itself.
RuvBackupDataCleaner::UserSnapshotReads RuvBackupDataCleaner::ReadUserSnapshotsAhead(
    const std::string& user_id) {
  UserSnapshotReads reads;
  reads.UserId = user_id;
  for (google::GOOGLE_APP app : kSnapshotApps) {
    try {
      catalogue::DBUserSnapshotLogs logs(Root(), domain_, user_id, app, Password());
      if (!CatalogueFileExists(logs.DBFilePath()) || !logs.OpenDB())
        continue;
      // Ends before the snapshots are read, so the log is not held open during that longer step.
      // The continue inside closes it too.
      std::vector<SnapshotRow> refs;
      {
        ScopedClose close(logs);
        for (const catalogue::SnapshotLog& row :
             logs.GetAllSnapshotLogs(catalogue::DateTime::MinValue()))
          refs.push_back({row.SID, row.SnapshotId});
        if (!logs.LastErrorMsg().empty())
          continue;
      }
      const SnapshotPlan plan = PlanSnapshotDeletion(refs);
      if (plan.DroppedSids.empty())
        continue;
      // These are the two lists GetScopeKeysToDelete will request. They share no number and cannot
      // both be empty here, so they never collide as map keys.
      for (const std::vector<int32_t>* numbers : {&plan.KeptNumbers, &plan.Candidates})
        reads.Reads[{app, *numbers}] = ReadSnapshots(
            *numbers, [&](int32_t number) { return ReadUserAppSnapshot(user_id, app, number); });
    } catch (const std::exception&) {
      // What was not read ahead is read in its turn, where a failure is reported.
    }
  }
  return reads;
}

// Gives the keys of the listed snapshots, from the read-ahead results if they fit and from the
// files otherwise.
std::set<std::string> RuvBackupDataCleaner::GetUserAppKeysToDeleteAsync(
    const std::string& user_id, google::GOOGLE_APP app, const std::vector<int32_t>& snapshots,
    bool missing_allowed) {
  const SnapshotTexts texts{"Reserved snapshot file missing: ", "      Snapshot already absent: "};
  if (ahead_ != nullptr && ahead_->UserId == user_id) {
    // Matches only on the identical list of numbers. The plan is made again in the regular pass
    // with a later current time, and if it changed in between, the lookup misses and the files are
    // read now.
    auto read = ahead_->Reads.find({app, snapshots});
    if (read != ahead_->Reads.end()) {
      // Moved out before the entry is erased, so each result is used once and its memory is not
      // held for the rest of the user's turn.
      std::vector<SnapshotKeys> results = std::move(read->second);
      ahead_->Reads.erase(read);
      // A read that failed ahead (a backup may have held the file then) is tried again now.
      const bool failed = std::any_of(results.begin(), results.end(),
                                      [](const SnapshotKeys& result) { return result.Failure; });
      // A snapshot that was merely absent is no failure, and TakeSnapshotKeys judges it by
      // missing_allowed.
      if (!failed)
        return TakeSnapshotKeys(std::move(results), missing_allowed, texts);
    }
  }
  return CollectSnapshotKeys(snapshots, missing_allowed, texts, [&](int32_t number) {
    return ReadUserAppSnapshot(user_id, app, number);
  });
}

// Reads one snapshot for both the background and the regular pass. Errors are returned in Failure,
// since the workers call it; otherwise the result holds either the keys or the Absent mark.
RuvBackupDataCleaner::SnapshotKeys RuvBackupDataCleaner::ReadUserAppSnapshot(
    const std::string& user_id, google::GOOGLE_APP app, int32_t number) {
  SnapshotKeys result;
  try {
    std::unique_ptr<catalogue::DBUserBase> snapshot =
        CreateUserAppSnapshot(domain_, user_id, app, number);
    if (!snapshot)
      throw std::runtime_error("Unsupported app type for snapshot read: " +
                               google::GoogleAppName(app));
    // Set before the file is touched, so that later messages can name it.
    result.Path = snapshot->DBFileNameBase();
    try {
      result.Absent = !CatalogueFileExists(snapshot->DBFilePath());
      if (!result.Absent) {
        if (!snapshot->OpenDB())
          throw catalogue::RetentionSafetyException("Cannot open snapshot database: " +
                                                    result.Path);
        ScopedClose close(*snapshot);
        std::unordered_map<std::string, std::string> found = snapshot->GetAllDataKeys();
        if (!snapshot->LastErrorMsg().empty())
          throw catalogue::RetentionSafetyException("Cannot read data keys from snapshot " +
                                                    result.Path + ": " + snapshot->LastErrorMsg());
        result.Keys.reserve(found.size());
        // Keys inside a map are const, so they are copied, not moved.
        for (auto& entry : found)
          result.Keys.push_back(entry.first);
      }
    } catch (const catalogue::RetentionSafetyException&) {
      throw;
    } catch (const std::exception& e) {
      // Wrapped so that any read problem counts as a failed safety check for the scope, with the
      // original exception passed along.
      throw catalogue::RetentionSafetyException(
          "Failed reading snapshot " + result.Path + ": " + e.what(), std::current_exception());
    }
  } catch (...) {
    result.Failure = std::current_exception();
  }
  return result;
}

// Builds the snapshot objects for their paths only and hands the list over in the order of the
// numbers.
void RuvBackupDataCleaner::DeleteUserAppSnapshotFilesAsync(const std::string& domain,
                                                           const std::string& user_id,
                                                           google::GOOGLE_APP app,
                                                           const std::vector<int32_t>& snapshots) {
  std::vector<SnapshotFile> files;
  for (int32_t number : snapshots) {
    std::unique_ptr<catalogue::DBUserBase> snapshot =
        CreateUserAppSnapshot(domain, user_id, app, number);
    if (snapshot)
      files.push_back(SnapshotFile{snapshot->DBFilePath(), snapshot->DBFileNameBase()});
  }
  RemoveSnapshotFiles(files,
                      "      Deleted snapshot file: ", "      Snapshot file already absent: ");
}

// Removes the local and stored copies through the workers, then does the bookkeeping in a plain
// loop afterwards, so the totals and pending rows need no lock.
void RuvBackupDataCleaner::RemoveSnapshotFiles(const std::vector<SnapshotFile>& files,
                                               const std::string& deleted_line,
                                               const std::string& absent_line) {
  // What one call found for its file. The defaults describe a file that was in neither place.
  struct Removed {
    bool Local = false;
    bool Stored = false;
    int64_t Length = 0;
  };
  std::vector<Removed> removed(files.size());
  const RuvBackupDataCleanerWorkers::Stop stop = RuvBackupDataCleanerWorkers::ForEachUntilFailure(
      files.size(), RuvBackupDataCleanerWorkers::kDeleters, [&](size_t i) {
        Removed& done = removed[i];
        done.Local = CatalogueFileExists(files[i].LocalPath);
        // The size has to be read before the file is deleted. A file without a local copy counts
        // as 0 bytes.
        done.Length = done.Local ? static_cast<int64_t>(fs::file_size(files[i].LocalPath)) : 0;
        if (done.Local)
          storage::AsyncFile::DeleteAsync(files[i].LocalPath);
        // Checked whether or not a local copy existed, so a blob left over from an interrupted run
        // is removed as well.
        done.Stored = storage_->DoesBlobExistAsync(host::RuvGlobals::StorageContainerName,
                                                   files[i].RelativePath);
        if (done.Stored)
          storage_->DeleteBlobAsync(host::RuvGlobals::StorageContainerName, files[i].RelativePath);
      });
  // In list order up to the first failure, as if removed one after another; a later file that
  // went meanwhile is found absent by the next run, whose log rows still name it.
  for (size_t i = 0; i < stop.FirstFailed; ++i) {
    const Removed& done = removed[i];
    // Queued even if both copies were already gone, because an earlier run may have removed them
    // without reaching the index update.
    catalogue::LocalIndexFile row;
    row.FilePath = files[i].RelativePath;
    row.Size = done.Length;
    row.Status = 1;
    pending_index_files_.push_back(row);
    if (done.Local || done.Stored) {
      database_bytes_freed_ += done.Length;
      domain_db_usage_reduction_ += done.Length;
      ++snapshot_files_deleted_;
      LogTrace(deleted_line + files[i].RelativePath);
    } else {
      LogTrace(absent_line + files[i].RelativePath);
    }
  }
  // Thrown only after the finished files are booked. Their rows stay pending for the next index
  // update, and the caller does not get as far as deleting the log rows.
  if (stop.Failure)
    std::rethrow_exception(stop.Failure);
}

}  // namespace jobs
