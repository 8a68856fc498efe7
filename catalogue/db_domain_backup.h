#pragma once
// The per-domain record of backup runs, domain/backup.db9: one BackupHistoryDomain row per run,
// one BackupHistoryDetail row per user or shared drive of a run (unique by run and RelatedID) and
// one BackupHistoryError row per error. Operations catch their own failures, log them on
// "SysLogger" and return their defaults, except GetReportSummary and the deletes, which pass the
// failure on. Predicates and orderings are fixed texts; values travel as parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_history_error.h"
#include "catalogue/db_object_base.h"
#include "catalogue/email_domain_report.h"
#include "catalogue/recent_event.h"

namespace catalogue {

// One page of a paged list and the number of pages of the whole list.
template <class T>
struct HistoryPage {
  std::vector<T> Rows;
  int32_t TotalPages = 1;
};

class DBDomainBackup : public DBObjectBase {
 public:
  static constexpr int32_t kErrorBatchSize = 5000;

  DBDomainBackup(std::string root_path, const std::string& domain, std::string password);
  ~DBDomainBackup() override = default;

  // A new Pending run stored with its BID; none on failure.
  std::optional<BackupHistoryDomain> AddNewBackupHistory();
  // Closes a run left Pending or Processing as Failed, with one "Unknown exception" error row by
  // `admin_email`, and fails every pending or processing detail row of the file; the writes are
  // one transaction, and a run already finished is left alone. `row` is brought up to date.
  // False for no row or on failure.
  bool FixBackupHistory(const std::string& admin_email, BackupHistoryDomain* row);

  // The new UID, or 0 (a second row for the same run and RelatedID is refused).
  int32_t InsertDetailHistory(BackupHistoryDetail& detail);
  bool UpdateDetailHistory(const BackupHistoryDetail& detail);
  // The number inserted (one transaction); 0 for an empty list or on failure.
  int32_t InsertErrorHistory(std::vector<BackupHistoryError>& errors);

  // Sets, adds ("+Name") or subtracts ("-Name") fields of run `bid`; the rows changed.
  int32_t UpdateBackupHistory(int32_t bid, const UpdateFields& fields);
  // Replaces the stored run; true when it was there.
  bool UpdateBackupHistory(const BackupHistoryDomain& row);

  // One page (from 1) of runs matching `predicate` (every whole word BID read as _id, values as
  // @0, @1, ...; empty: all), ordered by `ordering` when it is not empty.
  std::vector<BackupHistoryDomain> GetDomainHistory(ConstantText predicate,
                                                    const std::vector<docdb::BsonValue>& parameters,
                                                    int32_t page, ConstantText ordering,
                                                    bool descending);
  // The number of pages of those runs; 0 on failure.
  int32_t UIGetPages(ConstantText predicate, const std::vector<docdb::BsonValue>& parameters);

  // The run's detail rows, only the failed and cancelled ones with `errors_only`, only those
  // whose UserEmail contains `keyword` when it is not empty.
  HistoryPage<BackupHistoryDetail> GetBackupDetails(int32_t bid, const std::string& keyword,
                                                    bool errors_only, int32_t page);
  HistoryPage<BackupHistoryError> GetBackupErrors(int32_t bid, int32_t page);
  // The run's newest error row; none for a BID of 0 or below, no row or a failure.
  std::optional<BackupHistoryError> GetLastErrorByBackupId(int32_t bid);

  // The dashboard lines of the five newest runs, newest first.
  std::vector<RecentEvent> UIGetLast5Events();
  // The runs that started in [start, end), summed. Failures reach the caller.
  EmailDomainReport GetReportSummary(const std::string& domain, const DateTime& start,
                                     const DateTime& end);

  // The retention cleaner's deletes: failures are logged, kept and passed on.
  bool DeleteBackupHistory(int32_t bid);
  void DeleteDetailHistory(int32_t bid);
  void DeleteErrorHistory(int32_t bid);

 protected:
  bool InitDatabase() override;
  void DisposeCollections() override;

 private:
  // The run's dashboard line; the status-specific texts from the table of the console.
  RecentEvent ToRecentEvent(const BackupHistoryDomain& run);
  void InsertErrorRows(std::vector<BackupHistoryError>& errors);
  docdb::ZoltCollection<BackupHistoryDomain>& Runs();
  docdb::ZoltCollection<BackupHistoryDetail>& Details();
  docdb::ZoltCollection<BackupHistoryError>& Errors();

  std::optional<docdb::ZoltCollection<BackupHistoryDomain>> runs_;
  std::optional<docdb::ZoltCollection<BackupHistoryDetail>> details_;
  std::optional<docdb::ZoltCollection<BackupHistoryError>> errors_;
};

}  // namespace catalogue
