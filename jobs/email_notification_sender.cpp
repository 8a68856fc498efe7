/*
 * Takes a report request through the checks of the mail settings, fills in its common fields and
 * hands it to the report-mail service or to SMTP. The steps on that path signal trouble by
 * throwing, and one catch at the end turns it into a log line and false. The storage lines are
 * built apart from this, from the globally loaded settings, and there the exceptions reach the
 * caller.
 */
#include "jobs/email_notification_sender.h"

#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "docdb/document/platform_errors.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "jobs/email_recipients.h"
#include "jobs/email_report_messages.h"
#include "jobs/engine_local_time.h"
#include "jobs/installation_id.h"
#include "jobs/mail_sender.h"

namespace jobs {
namespace {

// Provider is the display name and location the place shown beside it in the report.
struct StorageLocation {
  std::string provider;
  std::string location;
};

// A text member of settings that must be there, as `missing` says otherwise. Absent and empty
// look the same once the settings are bound, and neither names a place.
template <typename Settings>
const std::string& RequiredSetting(const std::optional<Settings>& settings,
                                   std::string Settings::*member, const char* missing) {
  if (!settings || ((*settings).*member).empty())
    throw std::logic_error(missing);
  return (*settings).*member;
}

// Looks at the settings of the chosen method alone, so those of the other methods may be absent. A
// shared folder on node nas1 gives \\nas1\RarOzurid, and bucket b1 gives b1/RarOzurid. Azure has a
// fixed location and needs no settings here.
StorageLocation DataStorageLocation(const host::StorageOptions& options) {
  switch (options.Method) {
    case host::StorageMethod::Local:
      return {"Local disk",
              RequiredSetting(options.LocalStorageOption, &host::LocalProviderOptions::BasePath,
                              "Local storage settings are missing.")};
    case host::StorageMethod::SharedFolder:
      return {"Shared folder",
              "\\\\" +
                  RequiredSetting(options.SMBStorageOption, &host::SMBProviderOptions::Node,
                                  "Shared folder settings are missing.") +
                  "\\RarOzurid"};
    case host::StorageMethod::AmazonS3:
      return {"Amazon S3",
              RequiredSetting(options.AWSStorageOption, &host::AmazonProviderOptions::Bucket,
                              "Amazon S3 settings are missing.") +
                  "/RarOzurid"};
    case host::StorageMethod::AzureStorage:
      return {"Azure", "RarOzurid"};
    case host::StorageMethod::GoogleCloud:
      return {"Google Cloud",
              RequiredSetting(options.GoogleStorageOption, &host::GoogleProviderOptions::Bucket,
                              "Google Cloud settings are missing.") +
                  "/RarOzurid"};
  }
  // Reached when the stored number matches no enumerator, as the switch has no default.
  throw std::logic_error("Invalid storage method for email notification.");
}

// The host name up to its first dot, as the machine calls itself.
std::string MachineName() {
  // Zeroed and passed with one byte less, so the name stays terminated even if gethostname cuts it
  // without a terminator.
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0)
    return "localhost";
  std::string text = name;
  // Without a dot, find gives npos and substr keeps the whole name; web01.corp.lan becomes web01.
  return text.substr(0, text.find('.'));
}

EmailStorageReport StorageReportLine(std::string kind, StorageLocation where, int64_t free_bytes,
                                     int64_t total_bytes) {
  EmailStorageReport line;
  line.Kind = std::move(kind);
  line.Provider = std::move(where.provider);
  line.Location = std::move(where.location);
  // A full disk, 0 bytes free of 500, still counts as available. With free bytes of -1 or a total
  // of 0 both counts stay empty, so no misleading figure is reported.
  line.Available = free_bytes >= 0 && total_bytes > 0;
  if (line.Available) {
    line.FreeBytes = free_bytes;
    line.TotalBytes = total_bytes;
  }
  return line;
}

}  // namespace

// The URL is read once, at construction; a later change of the global value does not reach this
// sender.
EmailNotificationSender::EmailNotificationSender()
    : EmailNotificationSender(host::RuvGlobals::ReportSendUrl()) {}

EmailNotificationSender::EmailNotificationSender(std::string report_send_url)
    : report_send_url_(std::move(report_send_url)) {}

// Does the work on the calling thread and returns when delivery is over. The request is edited in
// place, so fields filled before a failure stay filled. The stop token goes to the service call;
// the SMTP branch does not take it.
bool EmailNotificationSender::SendAsync(EmailNotificationRequest& request,
                                        const host::AppConfigs& settings, std::stop_token stop) {
  auto logger = host::GetLogger("SysLogger");
  // Copied outside the try so that the catch can name the report even when its type is empty.
  const std::string type = request.ReportType.empty() ? "email notification" : request.ReportType;
  try {
    // Checked ahead of the skip rules, so a level such as 4 is an error for a test mail too,
    // whereas level 3 merely skips the other reports.
    if (settings.EmailLevel < 0 || settings.EmailLevel > 3)
      throw docdb::InvalidOperationException("Invalid email notification frequency.");
    if (request.ReportType != "test" && settings.EmailLevel == 3) {
      logger->debug("Email notification skipped because notifications are disabled: {}",
                    request.ReportType);
      return false;
    }
    // Nobody to tell is a choice, not a fault; a test mail asks for a recipient all the same.
    if (request.ReportType != "test" && (!settings.EmailTo || IsBlankText(*settings.EmailTo))) {
      logger->info("Email notification skipped because no recipient is configured: {}", type);
      return false;
    }
    request.SchemaVersion = 1;
    // Throws on a blank list, which is how a test mail without a recipient ends as a logged
    // failure.
    request.Recipients = NormalizeRecipients(settings.EmailTo);
    // A default-constructed time means the caller set none.
    if (request.GeneratedAt == catalogue::DateTimeOffset{})
      request.GeneratedAt = EngineLocalNowWithOffset();
    // Trimmed first, so a name of mere spaces is replaced by the machine name as well.
    request.ServerName = std::string(TrimText(request.ServerName));
    if (request.ServerName.empty())
      request.ServerName = MachineName();

    const std::string method = settings.EmailDeliveryMethod.value_or("");
    if (method == "Api") {
      request.Hwid = InstallationId().Get();
      return SendByApiAsync(request, stop);
    }
    if (method == "Smtp") {
      if (!IsSmtpConfigured(&settings))
        throw docdb::InvalidOperationException("SMTP settings are not configured.");
      const MailMessage message = CreateSmtpMessage(request);
      return MailSender().SendEmailAsync(&message, &settings);
    }
    // Also the end for an absent method, which was read as empty text, and for other spellings
    // such as "api", since the comparison is exact.
    throw docdb::InvalidOperationException("Invalid email delivery method.");
  } catch (const std::exception& e) {
    logger->error("Send {} failed: {}", type, e.what());
    logger->trace("Stack trace: {}", host::ErrorText(e));
    return false;
  }
}

std::vector<EmailStorageReport> EmailNotificationSender::BuildStorageReportItems(
    const host::DiskSpaceInformation& disk_space) {
  // Holding the shared pointer keeps this settings object alive until both lines are built.
  std::shared_ptr<host::StorageOptions> options =
      host::RuvGlobals::Options ? host::RuvGlobals::Options->StorageOption() : nullptr;
  if (!options)
    throw std::logic_error("The settings are not loaded.");
  std::vector<EmailStorageReport> lines;
  lines.push_back(StorageReportLine("index", {"Local disk", options->IndexDBPath},
                                    disk_space.IndexFree, disk_space.IndexTotal));
  lines.push_back(StorageReportLine("data", DataStorageLocation(*options), disk_space.StorageFree,
                                    disk_space.StorageTotal));
  return lines;
}

}  // namespace jobs
