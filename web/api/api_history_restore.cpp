// The restore half of the history area: restore jobs and the items of one job.
#include <exception>
#include <vector>

#include "catalogue/catalogue_time.h"
#include "catalogue/db_domain_restore.h"
#include "host/ruv_utilities.h"
#include "web/api/api_history.h"
#include "web/api/area_form.h"
#include "web/api/history_catalogue.h"
#include "web/api/history_page.h"
#include "web/api/history_text.h"
#include "web/payload/history_payloads.h"

namespace web {
namespace restore_history {

using host::RuvUtilities;

// Turns a stored job into display text. TotalError and UploadSize are computed by the job, while
// the other values are read from its fields.
RestoreHistoryItem JobItem(const catalogue::RestoreJobDomain& job, const host::DateTime& now) {
  const StatusBadge badge = HistoryText::RestoreJob(job.Status);
  RestoreHistoryItem item;
  item.tid = job.TID;
  item.app = HistoryText::RestoreApp(job.App);
  item.status = badge.status;
  item.summary = job.Summary.value_or("");
  item.icon = badge.icon;
  // Left empty for every job, whatever its status; the number of failures goes into `errors`
  // below.
  item.error = "";
  item.startAt = HistoryText::ShortWhen(catalogue::ToHostDateTime(job.StartAt), now);
  item.duration = RuvUtilities::ToPrettyDuration(job.Duration);
  item.errors = HistoryText::CountOrDash(job.TotalError());
  item.items = HistoryText::CountOrDash(job.TotalFiles);
  item.sizes = RuvUtilities::ToPrettySize(job.UploadSize());
  return item;
}

// Turns one recorded item into display text; a missing description or error message becomes an
// empty string.
RestoreDetailItem LogItem(const catalogue::RestoreLog& log, const host::DateTime& now) {
  const StatusBadge badge = HistoryText::RestoreItem(log.Status);
  const std::string error = log.ErrorMsg.value_or("");
  RestoreDetailItem item;
  item.icon = badge.icon;
  item.status = badge.status;
  item.restoreAt = HistoryText::When(catalogue::ToHostDateTime(log.RestoreAt), now);
  item.desc = log.ItemDesc.value_or("");
  // A stored message of exactly "success" is not an error and is blanked. The comparison is
  // case-sensitive, so "Success" or "quota exceeded" would be shown as it stands.
  item.err = error == "success" ? std::string() : error;
  return item;
}

}  // namespace restore_history

WebApiResult ApiHistory::GetRestoreHistory(const FormData& form) {
  using namespace restore_history;
  try {
    const std::string keyword = form.Text("keyword");
    const bool errors_only = AreaForm::Flag(form, "errOnly");
    const int32_t top = AreaForm::Number(form, "top");
    const int32_t index = AreaForm::Page(form);
    const HistoryCatalogue where = HistoryCatalogue::Current();
    catalogue::DBDomainRestore db(where.root, CurrentDomain(), where.password);
    // Answers with a fixed text, where the backup calls pass on the catalogue's own message.
    if (!db.OpenDB())
      return WebApiResult(500, "Getting restore history failed");
    db.RowsPerPage = kRowsPerPage;
    // `top` goes to the catalogue as it was read, together with the other filters, so the rows and
    // TotalPages come from the same selection. The page size has to be set before this call.
    catalogue::CataloguePage<catalogue::RestoreJobDomain> rows =
        db.GetRestoreJobs(errors_only, keyword, index, top);
    return WebApiResult(
        200, "success",
        RestoreHistoryPayload{HistoryPage(index, rows.TotalPages),
                              HistoryItems<RestoreHistoryItem>(rows.Rows, JobItem)});
  } catch (const std::exception& e) {
    return WebApiResult(500, e.what());
  }
}

WebApiResult ApiHistory::GetRestoreDetails(const FormData& form) {
  using namespace restore_history;
  try {
    const int32_t tid = AreaForm::Number(form, "tid");
    // Rejects zero and negative ids before the catalogue is opened.
    if (tid <= 0)
      return WebApiResult(500, "Invalid restore id.");
    const std::string keyword = form.Text("keyword");
    const int32_t index = AreaForm::Page(form);
    const HistoryCatalogue where = HistoryCatalogue::Current();
    catalogue::DBDomainRestore db(where.root, CurrentDomain(), where.password);
    if (!db.OpenDB())
      return WebApiResult(500, "Getting restore details failed");
    // Items are paged by 10, jobs by 15: a job with 25 items fills three pages here, the last with
    // 5.
    db.RowsPerPage = kRestoreItemsPerPage;
    // The page index comes before the keyword here, while GetRestoreJobs takes the keyword first.
    catalogue::CataloguePage<catalogue::RestoreLog> rows = db.GetRestoreLogs(tid, index, keyword);
    return WebApiResult(200, "success",
                        RestoreDetailsPayload{HistoryPage(index, rows.TotalPages),
                                              HistoryItems<RestoreDetailItem>(rows.Rows, LogItem)});
  } catch (const std::exception& e) {
    // Covers the form reading, the catalogue and the building of the items alike; each failure
    // ends as a 500 with the exception's text.
    return WebApiResult(500, e.what());
  }
}

}  // namespace web
