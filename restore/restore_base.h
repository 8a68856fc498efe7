#pragma once
// The base of every restorer: the task being restored and its counters, the domain's open
// restore catalogue (owned by the job), the target domain, the catalogue password, the storage
// provider of the restorers that read stored objects, log lines with the task's prefix, and one
// write lock that lets a single result row into the catalogue at a time. The job builds a
// restorer, runs StartRestoreAsync once and disposes it; the task record and the catalogue must
// outlive it. Counters may be changed from several upload threads at once.
#include <spdlog/logger.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/item_row_group.h"
#include "catalogue/backup_user.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/domain_info.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_log.h"
#include "google/clock.h"
#include "google/google_api_base.h"
#include "google/google_app.h"
#include "restore/restore_journal.h"

namespace storage {
class IStorageProvider;
}

namespace restore {

class RestoreBase {
 public:
  virtual ~RestoreBase();
  RestoreBase(const RestoreBase&) = delete;
  RestoreBase& operator=(const RestoreBase&) = delete;

  // The whole restore. Failures that the restorer does not absorb pass to the job with their
  // message; a cancellation passes as host::OperationCanceledException. The base does nothing.
  virtual void StartRestoreAsync(std::stop_token stop);

  // After the process was killed mid-restore: `rows` are the task's stored rows in UID order,
  // `journal` what the run recorded of its container. Returns the rows marked in flight whose
  // item is found in the container, with Status Suceeded and their success text; rows left out
  // stay as they are (the start-up repair then fails them). The base settles nothing.
  virtual std::vector<catalogue::RestoreLog> SettleInFlight(
      const std::vector<catalogue::RestoreLog>& rows, const RestoreJournal& journal,
      std::stop_token stop);

  // Disposes the storage provider; a failure is only logged.
  void Dispose();

  // The target domain's decrypted service-account key: "Google credential file lost" when the
  // file is missing (or its name leaves the catalogue folder), "Invalid Google credential file"
  // when it holds no key, and a text naming the file and its remedy when it is damaged.
  std::string GetCredentialJsonAsync();
  std::string GetCredentialJson() { return GetCredentialJsonAsync(); }

  // Writes RestoreAt, Status and ErrorMsg of the row under the write lock; false (logged) when
  // no stored row changed.
  bool PersistRestoreLog(const catalogue::RestoreLog& row);
  // The same for several rows in one transaction, under the write lock; the rows changed.
  int32_t PersistRestoreLogs(const std::vector<catalogue::RestoreLog>& rows);
  // Marks the rows as sent to Google before their items go (ErrorMsg kInFlightText, RestoreAt
  // now, Status still Pending), in one write that also carries the deferred outcomes. Throws
  // when not every row was written: an item must not go unless a kill would leave its row to
  // be settled. Callers mark the rows of the next sends together, up to kLogGroupRows.
  void MarkInFlight(std::vector<catalogue::RestoreLog*> rows);
  // Keeps outcomes for the next MarkInFlight or FlushRestoreLogs, and writes them in one
  // transaction once kLogGroupRows are kept or the oldest has waited kLogGroupWait. An outcome
  // is only a record: a kill before it is written leaves its row in flight, and the next start
  // settles it from the container.
  void DeferRestoreLogs(const std::vector<catalogue::RestoreLog>& rows);
  // Writes the deferred outcomes in one transaction; false (logged) when not all were written,
  // and they stay deferred.
  bool FlushRestoreLogs();

  // "#R0012/DRIVES    : " and the text on "SysLogger".
  void LogTrace(const std::string& text) const;
  void LogDebug(const std::string& text) const;
  void LogInfo(const std::string& text) const;
  void LogWarn(const std::string& text) const;
  void LogError(const std::string& text) const;
  std::string Prefix() const;

  // A run's log rows are written in groups of at most this many rows or this age.
  static constexpr size_t kLogGroupRows = 256;
  static constexpr std::chrono::milliseconds kLogGroupWait{1000};

  // Test seams: the clock of the Google wrappers' retry waits (default: the system clock).
  static void SetRetryClockForTests(std::shared_ptr<google::Clock> clock);
  static std::shared_ptr<google::Clock> RetryClock();

 protected:
  RestoreBase(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
              catalogue::RestoreJobDomain& task);

  // Fills the wrapper's common fields and its credential for the account: the task's log tag
  // "R0012", the proxied and throttled client factory, the network time-out, the retry clock.
  void PrepareGoogleApi(google::GoogleApiBase& api, google::GOOGLE_APP app,
                        const std::string& account, const std::string& display);

  void SetTotalFiles(int32_t count) { task_.TotalFiles = count; }

  // A row's final outcome: Status, ErrorMsg, RestoreAt now and the counters.
  void Succeed(catalogue::RestoreLog& row, const std::string& text, int64_t size);
  void Fail(catalogue::RestoreLog& row, const std::string& text);

  // A temporary file name of this task in `folder`: "R0012-" + 8 hex digits + extension, so
  // that the start-up clean-up after a kill finds exactly this task's files.
  std::string TempFileName(const std::string& folder, const std::string& extension) const;
  // Records the container the run writes into; written before any item goes.
  void RecordContainer(const std::string& container_id, const std::string& temp_folder);

  catalogue::RestoreJobDomain& Task() { return task_; }
  const catalogue::RestoreJobDomain& Task() const { return task_; }
  catalogue::DBDomainRestore& RestoreDb() { return db_; }
  const catalogue::RestoreTask& TaskJson() const;
  // True when the task names From, To and Selection.
  bool HasParameters() const;

  std::shared_ptr<spdlog::logger> Logger;
  std::string DBPassword;  // of the catalogue files: never logged
  std::string IndexDBPath;
  std::unique_ptr<storage::IStorageProvider> Storage;
  std::optional<catalogue::BackupUser> TargetUser;
  std::stop_token CancelToken;
  int32_t NetworkTimeout = 120;
  std::optional<std::string> Proxy;
  int32_t WorkThreads = 1;  // from the storage settings; 1 without them

 private:
  void Log(spdlog::level::level_enum level, const std::string& text) const;
  // Counters of the task record, safe from any thread.
  void AddDone();
  void AddError();
  void AddUploadSize(int64_t bytes);

  catalogue::DBDomainRestore& db_;
  catalogue::DomainInfo domain_;
  catalogue::RestoreJobDomain& task_;
  std::shared_mutex write_lock_;
  // Writes the deferred outcomes; false when not all were written, and they stay deferred.
  bool WriteDeferred();

  backup::ItemRowGroup<catalogue::RestoreLog> deferred_{kLogGroupRows,
                                                        kLogGroupWait};  // under write_lock_
  RestoreJournal journal_;
};

}  // namespace restore
