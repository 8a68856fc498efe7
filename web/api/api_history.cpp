// The backup half of the history area: runs, the users and shared drives of a run, its errors.
#include "web/api/api_history.h"

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/catalogue_time.h"
#include "catalogue/db_domain_backup.h"
#include "host/ruv_utilities.h"
#include "web/api/area_form.h"
#include "web/api/history_catalogue.h"
#include "web/api/history_page.h"
#include "web/api/history_text.h"
#include "web/payload/history_payloads.h"

namespace web {
namespace backup_history {

using catalogue::BackupRestoreStatus;
using host::RuvUtilities;

constexpr const char* kInvalidBackupId = "Invalid backup id.";
constexpr const char* kNoApplication = " - ";

// Closes the catalogue when the operation ends, also when reading it threw.
class ClosingBackupCatalogue : public catalogue::DBDomainBackup {
 public:
  using DBDomainBackup::DBDomainBackup;
  ~ClosingBackupCatalogue() override { CloseDB(); }
};

std::string When(const catalogue::DateTime& at, const host::DateTime& now) {
  return HistoryText::When(catalogue::ToHostDateTime(at), now);
}

// Builds one display row. The error text comes in ready-made because finding it needs the open
// catalogue, which this function does not have.
BackupHistoryItem RunItem(const catalogue::BackupHistoryDomain& run, const std::string& errmsg,
                          const host::DateTime& now) {
  const StatusBadge badge = HistoryText::BackupRun(run.Status);
  BackupHistoryItem item;
  item.bid = run.BID;
  // Users and shared drives are shown as one number: 12 users and 3 drives give "15". Widening the
  // first operand makes the addition 64-bit, so two large counts cannot overflow.
  item.usercount = std::to_string(int64_t{run.UserCount} + run.TeamDriveCount);
  item.status = badge.status;
  item.icon = badge.icon;
  item.startAt = When(run.StartAt, now);
  item.duration = RuvUtilities::ToPrettyDuration(run.Duration);
  item.errorcount = HistoryText::CountOrDash(run.ErrorCount);
  item.calendars = HistoryText::Counter(run.CalendarCount, run.CalendarTotalSize);
  item.tasks = HistoryText::Counter(run.TaskCount, run.TaskTotalSize);
  item.contacts = HistoryText::Counter(run.ContactCount, run.ContactTotalSize);
  item.gmail = HistoryText::Counter(run.MailCount, run.MailTotalSize);
  // A run keeps the files of users and of shared drives apart; the row shows their sum, with the
  // count widened to 64 bits before adding.
  item.drives = HistoryText::Counter(int64_t{run.DriveFileCount} + run.TeamDriveFileCount,
                                     run.DriveTotalSize + run.TeamDriveTotalSize);
  item.totals = HistoryText::Counter(run.TotalCount, run.TotalSize);
  item.errmsg = errmsg;
  return item;
}

// One row stands for either a user or a shared drive, told apart by RelatedType. Calendars,
// contacts and mail show the " - " placeholder for a shared drive, so that they do not read as a
// real count of zero.
BackupDetailItem DetailItem(const catalogue::BackupHistoryDetail& row, const host::DateTime& now) {
  const StatusBadge badge = HistoryText::BackupDetail(row.Status);
  const bool shared_drive = row.RelatedType == catalogue::BackupRelatedType::TeamDrive;
  // Takes shared_drive by value and decides per column; for a user row it formats the numbers just
  // as the direct Counter calls do.
  auto user_only = [shared_drive](int32_t count, int64_t bytes) {
    return shared_drive ? std::string(kNoApplication) : HistoryText::Counter(count, bytes);
  };
  BackupDetailItem item;
  item.useremail = row.UserEmail.value_or("");
  item.status = badge.status;
  item.icon = badge.icon;
  item.startAt = When(row.StartAt(), now);
  item.duration = RuvUtilities::ToPrettyDuration(row.Duration);
  item.errorcount = HistoryText::CountOrDash(row.ErrorCount);
  item.calendars = user_only(row.CalendarCount, row.CalendarTotalSize);
  item.tasks = HistoryText::Counter(row.TaskCount, row.TaskTotalSize);
  item.contacts = user_only(row.ContactCount, row.ContactTotalSize);
  item.gmail = user_only(row.MailCount, row.MailTotalSize);
  item.drives = HistoryText::Counter(row.DriveFileCount, row.DriveTotalSize);
  item.totals = HistoryText::Counter(row.TotalCount(), row.TotalSize());
  return item;
}

// Absent application, account and message texts become empty strings, so a sparse row still gives
// a complete item.
BackupErrorItem ErrorItem(const catalogue::BackupHistoryError& row, const host::DateTime& now) {
  BackupErrorItem item;
  item.startAt = When(row.CreatedAt, now);
  item.app = row.AppName.value_or("");
  // Reads the item's app, which the line above has just filled; the dereference relies on that
  // order. An error filed under "SYSTEM" shows "-" even when the row has an address.
  item.account = *item.app == "SYSTEM" ? std::string("-") : row.UserEmail.value_or("");
  item.message = row.Message.value_or("");
  return item;
}

// Opens the domain's backup catalogue for `answer(db)` and closes it when the call ends.
template <typename Answer>
WebApiResult WithBackupCatalogue(const std::string& domain, Answer answer) {
  // The folder and password are looked up anew for each call. If the catalogue does not open, the
  // answer is a 500 with the catalogue's own message, and `answer` is not run.
  const HistoryCatalogue where = HistoryCatalogue::Current();
  ClosingBackupCatalogue db(where.root, domain, where.password);
  if (!db.OpenDB())
    return WebApiResult(500, db.LastErrorMsg());
  // Set before `answer` runs, because the queries that cut the result into pages are made there.
  db.RowsPerPage = ApiHistory::kRowsPerPage;
  // The result is built before db is destroyed, so `answer` may read the catalogue freely, but
  // what it returns must not refer to db.
  return answer(db);
}

// The newest error's message, for a failed run only.
std::string FailureMessage(catalogue::DBDomainBackup& db,
                           const catalogue::BackupHistoryDomain& run) {
  // A run that finished with errors gets no text here, only its error count in the row. Each
  // failed run costs one more catalogue read, which the other runs are spared.
  if (run.Status != BackupRestoreStatus::Failed)
    return "";
  std::optional<catalogue::BackupHistoryError> newest = db.GetLastErrorByBackupId(run.BID);
  return newest ? newest->Message.value_or("") : "";
}

// Fixed predicate texts; only their values come from the request.
struct RunFilter {
  catalogue::ConstantText predicate;
  std::vector<docdb::BsonValue> parameters;
};

// Chooses one of four predicates. The placeholders count positions in the parameter list, so the
// same limit moves: with errors_only and top 40 the list is failed, partial, 40 and the limit is
// @2, while top 40 alone makes it @0. A change to one list must be matched in its text.
RunFilter RunsFilter(bool errors_only, int32_t top) {
  const docdb::BsonValue failed(static_cast<int32_t>(BackupRestoreStatus::Failed));
  const docdb::BsonValue partial(static_cast<int32_t>(BackupRestoreStatus::FinishedWithErrors));
  // The parentheses are needed because AND binds tighter than OR. Without them the limit would
  // apply to the second status only, and failed runs newer than `top` would come back into the
  // list.
  if (errors_only && top > 0)
    return {"(Status = @0 OR Status = @1) AND BID <= @2", {failed, partial, docdb::BsonValue(top)}};
  if (errors_only)
    return {"Status = @0 OR Status = @1", {failed, partial}};
  if (top > 0)
    return {"BID <= @0", {docdb::BsonValue(top)}};
  // Reached only when errors_only is false and top is zero or negative, so there is nothing to
  // bind.
  return {"", {}};
}

}  // namespace backup_history

WebApiResult ApiHistory::GetBackupHistory(const FormData& form) {
  using namespace backup_history;
  try {
    // The form is read inside the try, so an exception thrown while reading it also becomes a 500
    // answer, and before the catalogue is opened.
    const bool errors_only = AreaForm::Flag(form, "errOnly");
    const int32_t top = AreaForm::Number(form, "top");
    const int32_t index = AreaForm::Page(form);
    return WithBackupCatalogue(CurrentDomain(), [&](catalogue::DBDomainBackup& db) {
      const RunFilter filter = RunsFilter(errors_only, top);
      // The page count comes from the same predicate and parameters as the rows below; if the two
      // differed, the pager would not fit the list.
      std::shared_ptr<PageData> page =
          HistoryPage(index, db.UIGetPages(filter.predicate, filter.parameters));
      // Uses the page's own PageIndex, not the requested index, so the rows belong to the page
      // that the answer reports. The page therefore has to be worked out before this read.
      const std::vector<catalogue::BackupHistoryDomain> runs =
          db.GetDomainHistory(filter.predicate, filter.parameters, page->PageIndex, "_id", true);
      // Wraps RunItem to add the failure text. It holds db by reference, so the items must be
      // built here, while the catalogue is still open.
      auto item = [&db](const catalogue::BackupHistoryDomain& run, const host::DateTime& now) {
        return RunItem(run, FailureMessage(db, run), now);
      };
      return WebApiResult(200, "success",
                          BackupHistoryPayload{page, HistoryItems<BackupHistoryItem>(runs, item)});
    });
  } catch (const std::exception& e) {
    return WebApiResult(500, e.what());
  }
}

WebApiResult ApiHistory::GetBackupDetails(const FormData& form) {
  using namespace backup_history;
  try {
    const int32_t bid = AreaForm::Number(form, "bid");
    // Zero and negative ids are turned away before the catalogue is opened.
    if (bid <= 0)
      return WebApiResult(500, kInvalidBackupId);
    const bool errors_only = AreaForm::Flag(form, "isErr");
    // The key is spelled "keyWord" here, but "keyword" in the restore calls.
    const std::string keyword = form.Text("keyWord");
    const int32_t index = AreaForm::Page(form);
    return WithBackupCatalogue(CurrentDomain(), [&](catalogue::DBDomainBackup& db) {
      // The rows and their page count come back from one call, so no separate count is needed as
      // in GetBackupHistory. The filters must go in here, not be applied to the rows afterwards,
      // or TotalPages would not match.
      catalogue::CataloguePage<catalogue::BackupHistoryDetail> rows =
          db.GetBackupDetails(bid, keyword, errors_only, index);
      return WebApiResult(
          200, "success",
          BackupDetailsPayload{HistoryPage(index, rows.TotalPages),
                               HistoryItems<BackupDetailItem>(rows.Rows, DetailItem)});
    });
  } catch (const std::exception& e) {
    return WebApiResult(500, e.what());
  }
}

WebApiResult ApiHistory::GetBackupErrors(const FormData& form) {
  using namespace backup_history;
  try {
    const int32_t bid = AreaForm::Number(form, "bid");
    if (bid <= 0)
      return WebApiResult(500, kInvalidBackupId);
    const int32_t index = AreaForm::Page(form);
    return WithBackupCatalogue(CurrentDomain(), [&](catalogue::DBDomainBackup& db) {
      // Takes no filter beyond the run: the errors of all its users and drives share one paged
      // list.
      catalogue::CataloguePage<catalogue::BackupHistoryError> rows = db.GetBackupErrors(bid, index);
      return WebApiResult(200, "success",
                          BackupErrorsPayload{HistoryPage(index, rows.TotalPages),
                                              HistoryItems<BackupErrorItem>(rows.Rows, ErrorItem)});
    });
  } catch (const std::exception& e) {
    // The exception's text becomes the message of the answer, so whatever the catalogue throws is
    // what the caller gets to read.
    return WebApiResult(500, e.what());
  }
}

}  // namespace web
