// What the console and the e-mail report read of the backup history: pages, the dashboard lines
// and the period summary.
#include "catalogue/catalogue_time.h"
#include "catalogue/db_domain_backup.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "host/date_time_extensions.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

// The stored id is "_id"; the console's texts name it BID.
std::string DdbViewIdWords(ConstantText text) {
  // Only whole words are replaced: "BID = @0" becomes "_id = @0", while a longer name that
  // contains BID stays as it is.
  return host::RuvUtilities::ReplaceFullWords(text.Str(), "BID", std::string("_id")).value_or("");
}

// The run query with the predicate, if any, applied.
docdb::ZoltQueryable<BackupHistoryDomain> DdbViewRunQuery(
    const docdb::ZoltCollection<BackupHistoryDomain>& runs, ConstantText predicate,
    const std::vector<docdb::BsonValue>& parameters) {
  docdb::ZoltQueryable<BackupHistoryDomain> query = runs.Query();
  // An empty predicate adds no condition, so the query covers all runs. Where changes `query` in
  // place, which is why its result can be dropped.
  if (!predicate.Empty())
    query.Where(DdbViewIdWords(predicate), parameters);
  return query;
}

// Shared by the per-run sums and the grand total of GetReportSummary; bytes are 64-bit because
// sizes soon outgrow 32 bits.
void DdbViewAdd(EmailReportMetric& metric, int32_t items, int64_t bytes) {
  metric.Items += items;
  metric.Bytes += bytes;
}

}  // namespace

std::vector<BackupHistoryDomain> DBDomainBackup::GetDomainHistory(
    ConstantText predicate, const std::vector<docdb::BsonValue>& parameters, int32_t page,
    ConstantText ordering, bool descending) {
  try {
    docdb::ZoltQueryable<BackupHistoryDomain> query =
        DdbViewRunQuery(Runs(), predicate, parameters);
    // Without an ordering `descending` has no effect. The ordering text passes through the same
    // word replacement as the predicate, so sorting by BID sorts by the stored id.
    if (!ordering.Empty()) {
      query.OrderBy(DdbViewIdWords(ordering),
                    descending ? docdb::Query::Descending : docdb::Query::Ascending);
    }
    // Pages count from 1, so the first skips nothing. The filter and the order must stay the same
    // from call to call, or rows may repeat or go missing between pages.
    return query.Skip(RowsBeforePage(page, RowsPerPage)).Limit(RowsPerPage).ToList();
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("GetDomainHistory wherestr = {} ; orderby = {};  ", predicate.View(),
                  ordering.View());
    return {};
  }
}

int32_t DBDomainBackup::UIGetPages(ConstantText predicate,
                                   const std::vector<docdb::BsonValue>& parameters) {
  try {
    // Uses the same query builder and RowsPerPage as GetDomainHistory, so the count fits its pages
    // as long as the caller passes both the same predicate and parameters.
    int32_t count = DdbViewRunQuery(Runs(), predicate, parameters).Count();
    return host::RuvUtilities::CalculateTotalPages(count, RowsPerPage);
  } catch (const std::exception& e) {
    LogKept(e);
    return 0;
  }
}

CataloguePage<BackupHistoryDetail> DBDomainBackup::GetBackupDetails(int32_t bid,
                                                                    const std::string& keyword,
                                                                    bool errors_only,
                                                                    int32_t page) {
  // Declared outside the try so that a failure still has a page to return.
  CataloguePage<BackupHistoryDetail> result;
  try {
    docdb::BsonExpressionPtr predicate = docdb::Query::EQ("BID", docdb::BsonValue(bid));
    if (errors_only) {
      // The Or is built on its own and then joined to the run's condition; otherwise a cancelled
      // row of another run could match.
      predicate = docdb::Query::And(
          predicate, docdb::Query::Or(docdb::Query::EQ("Status", docdb::BsonValue(20)),
                                      docdb::Query::EQ("Status", docdb::BsonValue(25))));
    }
    // An empty keyword is left out of the query instead of being searched for. It combines with
    // errors_only, so a row must then meet both conditions.
    if (!keyword.empty())
      predicate = docdb::Query::And(predicate, docdb::Query::Contains("UserEmail", keyword));
    auto query = Details().Query();
    query.Where(predicate);
    FillPage(result, query, page, RowsPerPage);
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("GetBackupDetails: bid = {}; keyword = {}; isErr = {}; {}", bid, keyword,
                  errors_only ? "True" : "False", page);
  }
  return result;
}

CataloguePage<BackupHistoryError> DBDomainBackup::GetBackupErrors(int32_t bid, int32_t page) {
  CataloguePage<BackupHistoryError> result;
  try {
    auto query = Errors().Query();
    query.Where(docdb::Query::EQ("BID", docdb::BsonValue(bid)));
    FillPage(result, query, page, RowsPerPage);
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("GetBackupErrors: bid = {}; {}", bid, page);
  }
  return result;
}

std::optional<BackupHistoryError> DBDomainBackup::GetLastErrorByBackupId(int32_t bid) {
  // Stored runs have ids from 1, so a run that was not stored yet is answered without a query.
  if (bid <= 0)
    return std::nullopt;
  try {
    // Ids grow with each insert, so the highest one is the newest error; Limit(1) keeps the rest
    // from being read.
    return Errors()
        .Query()
        .Where(docdb::Query::EQ("BID", docdb::BsonValue(bid)))
        .OrderByDescending("_id")
        .Limit(1)
        .FirstOrDefault();
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("GetLastErrorByBackupId BID = {};", bid);
    return std::nullopt;
  }
}

// Fills the parts common to every status first; the switch then adds the label and detail, and
// replaces the duration where it has no meaning yet.
RecentEvent DBDomainBackup::ToRecentEvent(const BackupHistoryDomain& run) {
  RecentEvent event;
  event.EventAt = run.StartAt;
  event.TimeText = host::DateTimeExtensions::ReadableTimeEx(ToHostDateTime(run.StartAt));
  event.Kind = "Backup";
  event.DurationText = host::RuvUtilities::ToPrettyDuration(run.Duration);
  // Users and shared drives are counted together: 8 users and 2 drives done read as "10 users &
  // shared drives synced".
  const std::string done = std::to_string(run.DoneUserCount + run.DoneTeamDriveCount);
  const std::string size = host::RuvUtilities::ToPrettySize(run.TotalSize);
  const std::string synced = done + " users & shared drives synced, " +
                             std::to_string(run.TotalCount) + " item(s), " + size;
  // Has no default branch, so a compiler can warn when a status is added. Such a status would
  // leave the label and detail unset.
  switch (run.Status) {
    case BackupRestoreStatus::Pending:
    case BackupRestoreStatus::Processing:
      event.StatusLabel = "<span class=\"label label-default\">Processing</span>";
      // The run is not over, so the duration text made above is replaced by a dash.
      event.DurationText = " - ";
      event.Detail = synced;
      break;
    case BackupRestoreStatus::Success:
      event.StatusLabel = "<span class=\"label label-success\">Success</span>";
      event.Detail = synced;
      break;
    case BackupRestoreStatus::FinishedWithErrors:
      event.StatusLabel = "<span class=\"label label-warning\">Partial</span>";
      // Shows done against planned: 8 of 9 users and 2 of 2 drives give "10/11".
      event.Detail = done + "/" + std::to_string(run.UserCount + run.TeamDriveCount) +
                     " users & shared drives synced, " + std::to_string(run.TotalCount) +
                     " items, " + std::to_string(run.ErrorCount) + " errors, " + size + ",";
      break;
    case BackupRestoreStatus::Failed: {
      event.StatusLabel = "<span class=\"label label-danger\">Error</span>";
      // Google's message as it came: plain text, which the console encodes when it shows it.
      std::optional<BackupHistoryError> last = GetLastErrorByBackupId(run.BID);
      event.Detail = last ? "Error(" + last->Message.value_or("") + ")"
                          : std::string("Program terminated with signal");
      break;
    }
    case BackupRestoreStatus::Cancelled:
      event.StatusLabel = "<span class=\"label label-brown\">Cancelled</span>";
      event.Detail = "User canceled";
      break;
  }
  return event;
}

std::vector<RecentEvent> DBDomainBackup::UIGetLast5Events() {
  std::vector<RecentEvent> events;
  try {
    // ToList has all five runs in memory before the loop starts, so the error lookups in
    // ToRecentEvent do not run in the middle of this read.
    std::vector<BackupHistoryDomain> runs =
        Runs().Query().OrderByDescending("$._id").Limit(5).ToList();
    for (const BackupHistoryDomain& run : runs)
      events.push_back(ToRecentEvent(run));
  } catch (const std::exception& e) {
    // Lines already built stay in `events`, so a failure part-way returns a shorter list, not an
    // empty one.
    SetLastErrorMsg(e.what());
    Logger->error("GetLast5Events: {}", e.what());
    Logger->trace("{}", host::ErrorText(e));
  }
  return events;
}

// There is no try here on purpose of the result: a report full of zeros could not be told from a
// period without runs.
EmailDomainReport DBDomainBackup::GetReportSummary(const std::string& domain, const DateTime& start,
                                                   const DateTime& end) {
  std::vector<BackupHistoryDomain> runs =
      Runs()
          .Query()
          .Where(docdb::Query::And(docdb::Query::GTE("StartAt", docdb::BsonValue(start)),
                                   docdb::Query::LT("StartAt", docdb::BsonValue(end))))
          .ToList();
  EmailDomainReport report;
  report.Name = domain;
  report.Status = "ok";
  report.JobCount = static_cast<int32_t>(runs.size());
  for (const BackupHistoryDomain& run : runs) {
    // Each run raises one counter, with Pending and Processing sharing one, so the five counters
    // add up to JobCount. A new status needs a branch here to keep that true.
    switch (run.Status) {
      case BackupRestoreStatus::Success:
        report.SuccessCount++;
        break;
      case BackupRestoreStatus::FinishedWithErrors:
        report.PartialCount++;
        break;
      case BackupRestoreStatus::Failed:
        report.FailedCount++;
        break;
      case BackupRestoreStatus::Cancelled:
        report.CancelledCount++;
        break;
      case BackupRestoreStatus::Pending:
      case BackupRestoreStatus::Processing:
        report.ProcessingCount++;
        break;
    }
    // Amounts are added whatever the status, so what a failed or cancelled run had already saved
    // is part of the sums.
    DdbViewAdd(report.Gmail, run.MailCount, run.MailTotalSize);
    DdbViewAdd(report.Drive, run.DriveFileCount, run.DriveTotalSize);
    DdbViewAdd(report.Calendar, run.CalendarCount, run.CalendarTotalSize);
    DdbViewAdd(report.Contacts, run.ContactCount, run.ContactTotalSize);
    DdbViewAdd(report.Tasks, run.TaskCount, run.TaskTotalSize);
    DdbViewAdd(report.SharedDrives, run.TeamDriveFileCount, run.TeamDriveTotalSize);
    report.Errors += run.ErrorCount;
  }
  // Total is formed once, after the loop, from the finished sums. Doing this inside the loop would
  // add the earlier runs again with each further run.
  for (const EmailReportMetric* metric : {&report.Gmail, &report.Drive, &report.Calendar,
                                          &report.Contacts, &report.Tasks, &report.SharedDrives})
    DdbViewAdd(report.Total, metric->Items, metric->Bytes);
  return report;
}

}  // namespace catalogue
