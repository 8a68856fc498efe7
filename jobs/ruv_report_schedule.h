#pragma once
// The periodic backup summary of all domains: whether one is due today (by the EmailLevel
// setting: 0 daily, 1 weekly on Sundays, 2 monthly on the 1st, otherwise none), its period
// between local midnights, and its delivery. "conf/notify.conf" holds the local date of the
// last delivered summary and is written only after a delivery. One object serves one run.
#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "host/conf_file_helper.h"
#include "jobs/email_notification_records.h"

namespace jobs {

class RuvReportSchedule {
 public:
  static constexpr const char* kMarkerFileName = "notify.conf";

  // The marker in "conf" beside the executable.
  RuvReportSchedule();
  // The marker in "conf" under `base_folder`.
  explicit RuvReportSchedule(std::filesystem::path base_folder);

  // True when a summary was delivered (the marker then holds the delivery's date); false when
  // none was due or the delivery failed. A failure while building the summary passes to the
  // caller, with nothing sent and the marker unchanged.
  bool SendReportAsync();
  // The summary due now, or none. Failures pass to the caller.
  std::optional<EmailNotificationRequest> GenerateReportAsync();

 private:
  std::shared_ptr<spdlog::logger> logger_;
  host::ConfFileHelper marker_;
};

}  // namespace jobs
