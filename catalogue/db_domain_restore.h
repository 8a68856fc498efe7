#pragma once
// The per-domain record of restore jobs, domain/restore.db9: one RestoreJobDomain row per job
// (its TID the document id) and one RestoreLog row per restored item. Closing the file also
// charges its growth, once, to the domain's DBUsed and TotalUsed in domains.db9 and the cached
// domain list. Operations catch and log their own failures and return their defaults, except
// DeleteExpiredRestoreHistory, whose failures reach the caller. Multi-row writes are one
// transaction each; keywords are matched as values, never as expression text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_page.h"
#include "catalogue/db_object_base.h"
#include "catalogue/recent_event.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_log.h"
#include "docdb/client/zolt_collection.h"

namespace catalogue {

class DBDomainRestore : public DBObjectBase {
 public:
  static constexpr const char* kInterruptedMessage =
      "Restore interrupted because the application stopped";

  // ArgumentException for a domain that is not a DNS name.
  DBDomainRestore(std::string root_path, const std::string& domain, std::string password);
  // Disposing closes, so the growth of a window that was never closed is charged too.
  ~DBDomainRestore() override { CloseDB(); }

  // The common close, then the file's growth charged to the domain (failures there are logged
  // and leave the growth for a later close). The common close's result.
  bool CloseDB() override;

  // The new TID, also set in `job`; -1 on failure.
  int32_t InsertRestoreTask(RestoreJobDomain& job);
  // Sets, adds ("+Name") or subtracts ("-Name") fields of job `tid`; the rows changed.
  int32_t UpdateJob(int32_t tid, const UpdateFields& fields);

  // The rows stored in one transaction, each with its new UID; on failure nothing is stored and
  // every UID is 0.
  std::vector<RestoreLog> InsertRestoreLogs(std::vector<RestoreLog> logs);
  // RestoreAt, Status and ErrorMsg of each row by UID in one transaction; the rows changed, 0
  // when the transaction failed.
  int32_t UpdateRestoreLogs(const std::vector<RestoreLog>& logs);
  int32_t UpdateRestoreLog(const RestoreLog& log);

  // A page (from 1) of job `tid`'s logs in UID order, only those whose ItemDesc contains
  // `keyword` when it is not empty.
  CataloguePage<RestoreLog> GetRestoreLogs(int32_t tid, int32_t page, const std::string& keyword);
  // A page of jobs, newest request first; only failed and partial ones with `errors_only`, only
  // those whose Summary contains `keyword` when it is not empty, and only those with a TID up to
  // `newest_tid` when it is above 0 (so that jobs filed meanwhile shift no page).
  CataloguePage<RestoreJobDomain> GetRestoreJobs(bool errors_only, const std::string& keyword,
                                                 int32_t page, int32_t newest_tid = 0);
  // Job `tid`, or none (also on failure, logged).
  std::optional<RestoreJobDomain> GetRestoreJob(int32_t tid);
  // Every log row of job `tid` in UID order (empty on failure, logged).
  std::vector<RestoreLog> GetAllRestoreLogs(int32_t tid);
  // The dashboard lines of the five jobs that started last.
  std::vector<RecentEvent> UIGetLast5Events();

  // Closes every Pending or Processing job from its logs (pending logs become failed); each
  // job's writes are one transaction. The number of jobs repaired.
  int32_t FixInterruptedRestoreJobs();
  // Deletes, in one transaction, the finished jobs the retention setting no longer keeps, with
  // their logs: (logs deleted) << 32 | (jobs deleted). Failures reach the caller; those inside
  // the transaction as RetentionSafetyException.
  int64_t DeleteExpiredRestoreHistory(int32_t retention, const DateTime& now);

  const std::string& Domain() const { return domain_; }

 protected:
  bool InitDatabase() override;
  void DisposeCollections() override;

 private:
  docdb::ZoltCollection<RestoreJobDomain>& Jobs();
  docdb::ZoltCollection<RestoreLog>& Logs();
  // The three result fields of each row; the rows changed. No transaction of its own.
  int32_t WriteLogResults(const std::vector<RestoreLog>& logs);
  // One interrupted job closed in one transaction; true when its row changed.
  bool RepairJob(const RestoreJobDomain& job);
  void ChargeGrowth();

  std::string domain_;
  std::optional<docdb::ZoltCollection<RestoreJobDomain>> jobs_;
  std::optional<docdb::ZoltCollection<RestoreLog>> logs_;
};

}  // namespace catalogue
