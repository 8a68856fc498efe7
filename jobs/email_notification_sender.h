#pragma once
// Delivers one report e-mail (a backup summary, a storage alert or a test message) by the
// configured method: posted to the report-mail service ("Api") or composed here and sent over
// SMTP ("Smtp"). Sends from several threads at once share only the process's HTTP client.
#include <stop_token>
#include <string>
#include <vector>

#include "globals/ruv_globals_storage.h"
#include "host/app_configs.h"
#include "jobs/email_notification_records.h"

namespace jobs {

class EmailNotificationSender {
 public:
  // The report-mail URL of the global state.
  EmailNotificationSender();
  explicit EmailNotificationSender(std::string report_send_url);

  // True when the mail was handed over (the service accepted it or the SMTP server took it);
  // false on every failure, after one error line on "SysLogger". Never throws. Fills the
  // request's schema version, recipients, generation time, server name and, for "Api", Hwid.
  // A report other than a test, with mail off or no recipient set, is skipped: false, no error.
  bool SendAsync(EmailNotificationRequest& request, const host::AppConfigs& settings,
                 std::stop_token stop = {});

  // Exactly two lines, Kind "index" (the catalogue folder) then Kind "data" (the backup
  // storage), from the loaded "Storage" settings. A line is Available, with its byte counts,
  // only when its free bytes are 0 or more and its total above 0; Level stays null. Throws
  // std::logic_error (invalid operation) when the settings, or the storage method's provider
  // options, are missing, or the storage method is unknown.
  static std::vector<EmailStorageReport> BuildStorageReportItems(
      const host::DiskSpaceInformation& disk_space);

 private:
  // Posts the request to the report-mail service; throws on every failure.
  bool SendByApiAsync(const EmailNotificationRequest& request, std::stop_token stop);

  std::string report_send_url_;
};

}  // namespace jobs
