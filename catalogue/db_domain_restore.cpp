/*
 * Stores and reads restore jobs and their per-item logs for one domain, and charges the file's
 * growth when it closes. InitDatabase fills two optional collection handles and DisposeCollections
 * empties them; queries reach them through Jobs() and Logs(), which throw while they are empty.
 * The reads and inserts do this inside a try block, so a closed file ends as their ordinary
 * failure value. CloseDB closes the file first and then reserves its growth, which is either added
 * to the domain's totals or given back.
 */
#include "catalogue/db_domain_restore.h"

#include <stdexcept>

#include "catalogue/catalogue_paths.h"
#include "catalogue/catalogue_time.h"
#include "catalogue/db_domains.h"
#include "catalogue/domain_info_cache.h"
#include "catalogue/restore_size_table.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "host/date_time_extensions.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonValue;
using docdb::Query;

// The dashboard labels: fixed markup, never built from stored text.
const char* RestoreStatusLabel(BackupRestoreStatus status) {
  // Pending and Processing share one label, so a queued job looks the same as a running one on the
  // dashboard.
  switch (status) {
    case BackupRestoreStatus::Pending:
    case BackupRestoreStatus::Processing:
      return "<span class=\"label label-default\">Processing</span>";
    case BackupRestoreStatus::Success:
      return "<span class=\"label label-success\">Success</span>";
    case BackupRestoreStatus::FinishedWithErrors:
      return "<span class=\"label label-warning\">Partial</span>";
    case BackupRestoreStatus::Failed:
      return "<span class=\"label label-danger\">Error</span>";
    case BackupRestoreStatus::Cancelled:
      return "<span class=\"label label-brown\">Cancelled</span>";
  }
  return "";
}

}  // namespace

// The base class has taken over root_path by move, so the body asks RootPath() for it. The domain
// is checked in the initializer list, before it helps to form a file path, and the size is
// recorded last because that call needs DBFilePath().
DBDomainRestore::DBDomainRestore(std::string root_path, const std::string& domain,
                                 std::string password)
    : DBObjectBase(std::move(root_path), std::move(password), RarOzurid_DB_TYPE::DOMAIN_RESTORE),
      domain_(CataloguePaths::CheckedDomain(domain)) {
  GetDomainDBFile(RootPath(), domain_);
  SetFile(DBFileNameBase());
  RestoreSizeTable::RecordIfAbsent(DBFilePath());
}

bool DBDomainRestore::InitDatabase() {
  try {
    jobs_.emplace(Database->GetCollection<RestoreJobDomain>());
    logs_.emplace(Database->GetCollection<RestoreLog>());
    // GetRestoreJobs sorts by CreatedAt and filters on Summary and Status, the three job fields
    // indexed here; log lookups by job match on TID, which has its own index below.
    jobs_->EnsureIndex("job_create_index", docdb::BsonExpression::Create("$.CreatedAt"));
    jobs_->EnsureIndex("job_summary_index", docdb::BsonExpression::Create("$.Summary"));
    jobs_->EnsureIndex("job_status_index", docdb::BsonExpression::Create("$.Status"));
    logs_->EnsureIndex("logs_index", docdb::BsonExpression::Create("$.TID + $.ItemId"));
    logs_->EnsureIndex("logs_tid_index", docdb::BsonExpression::Create("$.TID"));
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

// Once the handles are empty, Jobs() and Logs() throw instead of reaching into a closed database.
void DBDomainRestore::DisposeCollections() {
  jobs_.reset();
  logs_.reset();
}

docdb::ZoltCollection<RestoreJobDomain>& DBDomainRestore::Jobs() {
  if (!jobs_)
    throw std::logic_error("The restore catalogue is not open: " + DBFilePath());
  return *jobs_;
}

docdb::ZoltCollection<RestoreLog>& DBDomainRestore::Logs() {
  if (!logs_)
    throw std::logic_error("The restore catalogue is not open: " + DBFilePath());
  return *logs_;
}

bool DBDomainRestore::CloseDB() {
  // Read before the base close, which ends the open state. It also keeps a second close, such as
  // the destructor's after an explicit one, from charging again.
  bool was_open = IsOpened();
  bool ok = DBObjectBase::CloseDB();
  if (ok && was_open)
    ChargeGrowth();
  return ok;
}

// The table's lock is held only while the growth is reserved: charging opens domains.db9, whose
// lock another thread may hold while it waits for this table.
void DBDomainRestore::ChargeGrowth() {
  // Declared outside the try so that the code after the catch can still give back an uncharged
  // reservation, whichever step failed.
  std::optional<RestoreSizeTable::Reservation> reservation;
  bool charged = false;
  try {
    reservation = RestoreSizeTable::Reserve(DBFilePath());
    if (!reservation)
      return;
    DBDomains domains(RootPath(), DBPassword());  // the catalogue password is one for all files
    try {
      // A failed open, or an update that does not change exactly one row, leaves `charged` false,
      // so the growth goes back to the table. With a growth of 4096, DBUsed and TotalUsed both
      // rise by 4096 in the same update.
      if (!domains.OpenDB()) {
        Logger->error("Failed to account restore database growth for {}: {}", domain_,
                      domains.LastErrorMsg());
      } else if (domains.UpdateEx(
                     "DomainInfo", domain_,
                     {{"+DBUsed", reservation->growth}, {"+TotalUsed", reservation->growth}},
                     "Domain") == 1) {
        // Set before the cache is refreshed: the totals are stored by now, so an exception further
        // down must not give the growth back and have it charged twice.
        charged = true;
        // The cache receives the totals read back from the catalogue, not its old values plus the
        // growth, so it also picks up changes made elsewhere.
        if (std::optional<DomainInfo> info = domains.GetDomainInfo(domain_)) {
          DomainInfoCache::UpdateDomainInfoFields(domain_, [&info](DomainInfo& cached) {
            cached.TotalUsed = info->TotalUsed;
            cached.FileUsed = info->FileUsed;
            cached.DBUsed = info->DBUsed;
          });
        }
      } else {
        Logger->error("Failed to update restore database usage for {}", domain_);
      }
    } catch (...) {
      domains.CloseDB();
      throw;
    }
    domains.CloseDB();
  } catch (const std::exception& e) {
    Logger->error("Failed to account restore database growth for {}: {}", domain_, e.what());
    Logger->trace("{}", host::ErrorText(e));
  }
  if (reservation && !charged)
    RestoreSizeTable::GiveBack(*reservation);
}

int32_t DBDomainRestore::InsertRestoreTask(RestoreJobDomain& job) {
  try {
    return Jobs().Insert(job).AsInt32();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("{}", host::RuvUtilities::ToLogSummary(job));
    return -1;
  }
}

int32_t DBDomainRestore::UpdateJob(int32_t tid, const UpdateFields& fields) {
  return UpdateEx("RestoreJobDomain", tid, fields, "_id");
}

std::vector<RestoreLog> DBDomainRestore::InsertRestoreLogs(std::vector<RestoreLog> logs) {
  try {
    // Fetched before the transaction starts, so a closed file fails without one being begun.
    docdb::ZoltCollection<RestoreLog>& collection = Logs();
    InTransaction([&] {
      for (RestoreLog& log : logs) {
        BsonValue id = collection.Insert(log);
        if (id.IsInt32() && id.AsInt32() > 0)
          log.UID = id.AsInt32();
      }
    });
  } catch (const std::exception& e) {
    // The rollback removed rows that may already have received a UID in the loop, so those numbers
    // must not reach the caller.
    for (RestoreLog& log : logs)
      log.UID = 0;
    Logger->error("Insert restore logs failed: {}", e.what());
    Logger->trace("{}", host::ErrorText(e));
  }
  return logs;
}

// One statement text per shape, so that each row's update is parsed once for the process; a row
// without ErrorMsg keeps the stored one.
int32_t DBDomainRestore::WriteLogResults(const std::vector<RestoreLog>& logs) {
  int32_t changed = 0;
  for (const RestoreLog& log : logs) {
    // ErrorMsg goes last, as @3, so that the shorter statement can use the same first three
    // parameters.
    std::vector<BsonValue> parameters{
        BsonValue(log.RestoreAt), BsonValue(static_cast<int32_t>(log.Status)), BsonValue(log.UID)};
    if (log.ErrorMsg) {
      parameters.emplace_back(*log.ErrorMsg);
      changed += Update("RestoreLog", "RestoreAt = @0, Status = @1, ErrorMsg = @3", "_id = @2",
                        parameters);
    } else {
      changed += Update("RestoreLog", "RestoreAt = @0, Status = @1", "_id = @2", parameters);
    }
  }
  return changed;
}

int32_t DBDomainRestore::UpdateRestoreLogs(const std::vector<RestoreLog>& logs) {
  try {
    Logs();
    return InTransaction([&] { return WriteLogResults(logs); });
  } catch (const std::exception& e) {
    // Rolled back: none of the rows counted so far is changed.
    LogOnly(e);
    return 0;
  }
}

int32_t DBDomainRestore::UpdateRestoreLog(const RestoreLog& log) {
  return WriteLogResults({log});
}

CataloguePage<RestoreLog> DBDomainRestore::GetRestoreLogs(int32_t tid, int32_t page,
                                                          const std::string& keyword) {
  CataloguePage<RestoreLog> result;
  try {
    auto query = Logs().Query();
    query.Where(Query::EQ("TID", BsonValue(tid)));
    if (!keyword.empty())
      query.Where(Query::Contains("ItemDesc", keyword));
    // Ids are unique, so this order has no ties that could move a row between two page reads.
    query.OrderBy("$._id");
    FillPage(result, query, page, RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreLogs tid = {}, pageIndex = {}, keyword={}; ", tid, page, keyword);
  }
  return result;
}

std::optional<RestoreJobDomain> DBDomainRestore::GetRestoreJob(int32_t tid) {
  try {
    std::vector<RestoreJobDomain> jobs =
        Jobs().Query().Where(Query::EQ("_id", BsonValue(tid))).ToList();
    if (!jobs.empty())
      return std::move(jobs.front());
  } catch (const std::exception& e) {
    LogOnly(e);
  }
  return std::nullopt;
}

std::vector<RestoreLog> DBDomainRestore::GetAllRestoreLogs(int32_t tid) {
  try {
    return Logs().Query().Where(Query::EQ("TID", BsonValue(tid))).OrderBy("$._id").ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
  }
  return {};
}

CataloguePage<RestoreJobDomain> DBDomainRestore::GetRestoreJobs(bool errors_only,
                                                                const std::string& keyword,
                                                                int32_t page, int32_t newest_tid) {
  CataloguePage<RestoreJobDomain> result;
  try {
    auto query = Jobs().Query();
    // With newest_tid 40, a job 41 filed between two page reads is left out and page 2 still
    // starts at the same row; 0 or less sets no bound.
    if (newest_tid > 0)
      query.Where(Query::LTE("_id", BsonValue(newest_tid)));
    if (!keyword.empty())
      query.Where(Query::Contains("Summary", keyword));
    if (errors_only) {
      // The two states must sit in one Or: as separate Where calls both would have to hold, and a
      // job has a single status.
      query.Where(Query::Or(
          Query::EQ("Status", BsonValue(static_cast<int32_t>(BackupRestoreStatus::Failed))),
          Query::EQ("Status",
                    BsonValue(static_cast<int32_t>(BackupRestoreStatus::FinishedWithErrors)))));
    }
    query.OrderByDescending("$.CreatedAt");
    FillPage(result, query, page, RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreTasks isErr = {}; pageIndex = {}; ", errors_only ? "True" : "False",
                  page);
  }
  return result;
}

std::vector<RecentEvent> DBDomainRestore::UIGetLast5Events() {
  std::vector<RecentEvent> events;
  try {
    for (const RestoreJobDomain& job :
         Jobs().Query().OrderByDescending("$.StartAt").Limit(5).ToList()) {
      RecentEvent event;
      event.EventAt = job.StartAt;
      event.TimeText = host::DateTimeExtensions::ReadableTimeEx(ToHostDateTime(job.CreatedAt));
      event.Kind = "Restore";
      event.DurationText = host::RuvUtilities::ToPrettyDuration(job.Duration);
      event.Detail = job.Summary;
      event.StatusLabel = RestoreStatusLabel(job.Status);
      // An unfinished job has no final duration, so the text set above is replaced by a dash.
      if (job.Status == BackupRestoreStatus::Pending ||
          job.Status == BackupRestoreStatus::Processing)
        event.DurationText = " - ";
      events.push_back(std::move(event));
    }
  } catch (const std::exception& e) {
    Logger->error("GetLast5Events: {}", e.what());
    Logger->trace("{}", host::ErrorText(e));
  }
  // A failure while one line is being built still returns the lines finished before it.
  return events;
}

}  // namespace catalogue
