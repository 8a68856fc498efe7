#pragma once
// The display texts of the history lists: status words with their badge style names, the
// "count / size" counters, the dash for counts below one and the times of rows. Pure functions of
// their inputs.
#include <cstdint>
#include <string>

#include "catalogue/catalogue_enums.h"
#include "google/google_app.h"
#include "host/date_time.h"

namespace web {

struct StatusBadge {
  std::string status;
  std::string icon;
};

class HistoryText {
 public:
  // A backup run in the run list; the detail list differs only in the badge of Processing.
  static StatusBadge BackupRun(catalogue::BackupRestoreStatus status);
  static StatusBadge BackupDetail(catalogue::BackupRestoreStatus status);
  static StatusBadge RestoreJob(catalogue::BackupRestoreStatus status);
  static StatusBadge RestoreItem(catalogue::RestoreStatus status);

  // "12 / 3.4 KB".
  static std::string Counter(int64_t count, int64_t bytes);
  // The number in decimal, "-" below 1.
  static std::string CountOrDash(int64_t count);
  // ReadableTime and ReadableTimeEx against `now`; " - " for the zero date of a row that has
  // not started (rather than a date in the year 1).
  static std::string When(const host::DateTime& at, const host::DateTime& now);
  static std::string ShortWhen(const host::DateTime& at, const host::DateTime& now);
  // "Shared Drive" for shared drives, else the application's member name.
  static std::string RestoreApp(google::GOOGLE_APP app);
};

}  // namespace web
