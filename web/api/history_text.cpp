/*
 * Maps catalogue states, counts and times to the words and badge names shown in history lists. The
 * backup run mapping is the base: the backup detail and restore job mappings start from it or fall
 * back to it, so a change there shows in those lists too. Restore items use a separate enum and
 * mapping. Both time texts share one test for a row that has not started.
 */
#include "web/api/history_text.h"

#include "host/date_time_extensions.h"
#include "host/ruv_utilities.h"

namespace web {

using catalogue::BackupRestoreStatus;

// Pending and Processing share the word "Processing" and differ in the badge alone.
StatusBadge HistoryText::BackupRun(BackupRestoreStatus status) {
  switch (status) {
    case BackupRestoreStatus::Pending:
      return {"Processing", "info"};
    case BackupRestoreStatus::Processing:
      return {"Processing", "default"};
    case BackupRestoreStatus::Success:
      return {"Success", "success"};
    case BackupRestoreStatus::FinishedWithErrors:
      return {"Partial", "warning"};
    case BackupRestoreStatus::Failed:
      return {"Error", "danger"};
    case BackupRestoreStatus::Cancelled:
      return {"Cancelled", "brown"};
  }
  // Reached for a value outside the listed cases; both texts are then empty.
  return {};
}

// A running backup gets "primary" here where the run list has "default"; the word stays the same.
StatusBadge HistoryText::BackupDetail(BackupRestoreStatus status) {
  StatusBadge badge = BackupRun(status);
  if (status == BackupRestoreStatus::Processing)
    badge.icon = "primary";
  return badge;
}

// Restores tell Pending from Processing by word; the other states take the backup texts, so Failed
// gives "Error" with "danger".
StatusBadge HistoryText::RestoreJob(BackupRestoreStatus status) {
  switch (status) {
    case BackupRestoreStatus::Pending:
      return {"Pending", "info"};
    case BackupRestoreStatus::Processing:
      return {"Processing", "primary"};
    default:
      return BackupRun(status);
  }
}

// Whatever is neither pending nor succeeded shows as an error, including values added to the enum
// later.
StatusBadge HistoryText::RestoreItem(catalogue::RestoreStatus status) {
  switch (status) {
    case catalogue::RestoreStatus::Pending:
      return {"Pending", "info"};
    case catalogue::RestoreStatus::Suceeded:
      return {"Success", "success"};
    default:
      return {"Error", "danger"};
  }
}

std::string HistoryText::Counter(int64_t count, int64_t bytes) {
  return std::to_string(count) + " / " + host::RuvUtilities::ToPrettySize(bytes);
}

std::string HistoryText::CountOrDash(int64_t count) {
  return count < 1 ? std::string("-") : std::to_string(count);
}

namespace history_text {

// Compares the clock reading alone, so other parts of the date do not affect the result.
bool NotStarted(const host::DateTime& at) {
  return at.clock == host::DateTime::MinValue().clock;
}

}  // namespace history_text

std::string HistoryText::When(const host::DateTime& at, const host::DateTime& now) {
  return history_text::NotStarted(at) ? std::string(" - ")
                                      : host::DateTimeExtensions::ReadableTime(at, now);
}

std::string HistoryText::ShortWhen(const host::DateTime& at, const host::DateTime& now) {
  return history_text::NotStarted(at) ? std::string(" - ")
                                      : host::DateTimeExtensions::ReadableTimeEx(at, now);
}

std::string HistoryText::RestoreApp(google::GOOGLE_APP app) {
  return app == google::GOOGLE_APP::SHAREDDRIVES ? std::string("Shared Drive")
                                                 : google::GoogleAppName(app);
}

}  // namespace web
