/*
 * Builds and mails the backup summary when one is due. SendReportAsync asks GenerateReportAsync
 * for a request, which compares the marker's date with today, derives the period from the level
 * and queries each domain's backup catalogue for it. The request then goes to the sender, and only
 * a successful delivery moves the marker on. Until then, another call on the same day builds the
 * summary again.
 */
#include "jobs/ruv_report_schedule.h"

#include <date/date.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue_time.h"
#include "catalogue/db_domain_backup.h"
#include "globals/ruv_globals_catalogue.h"
#include "globals/ruv_globals_storage.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "jobs/email_notification_sender.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_local_time.h"

namespace jobs {
namespace {

using std::chrono::days;

// The array is zeroed and its last byte is kept out of the call, so even a name that fills the
// rest stays terminated. Empty on failure, which does not stop the report.
std::string ReportMachineName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0)
    return {};
  return name.data();
}

// A local midnight as the instant it stands for (a skipped midnight lands just past the gap),
// told with the zone's offset at that instant.
catalogue::DateTimeOffset ReportMidnight(date::local_days day) {
  const date::time_zone& zone = host::LocalTimeZone();
  const host::DateTime::Instant instant =
      host::DateTime{host::DateTime::Reading{day}, host::DateTimeKind::Local}.ToInstant(zone);
  const auto offset =
      std::chrono::duration_cast<std::chrono::minutes>(zone.get_info(instant).offset);
  // The offset is kept in whole minutes: a zone at +05:30 gives 330.
  return catalogue::DateTimeOffset{
      catalogue::ToStoredDateTime(host::DateTime::FromInstant(instant, zone)),
      static_cast<int16_t>(offset.count())};
}

// The summary's period for today, or none when the level has no summary due today.
std::optional<EmailReportPeriod> ReportPeriod(int32_t level, date::local_days today) {
  const date::year_month_day ymd{today};
  switch (level) {
    case 0:
      // The end is exclusive, so successive periods meet without overlap. On 5 March this covers 4
      // March 00:00 up to 5 March 00:00. Each midnight is resolved separately, so a day with a
      // clock change is 23 or 25 hours long where the shift is one hour.
      return EmailReportPeriod{"daily", ReportMidnight(today - days(1)), ReportMidnight(today)};
    case 1:
      if (date::weekday{today} != date::Sunday)
        return std::nullopt;
      // Runs from the previous Sunday through Saturday: on Sunday 10 March it starts at 3 March
      // 00:00.
      return EmailReportPeriod{"weekly", ReportMidnight(today - days(7)), ReportMidnight(today)};
    case 2: {
      if (ymd.day() != date::day{1})
        return std::nullopt;
      // Calendar arithmetic carries over the year: on 1 January 2025 the period starts on 1
      // December 2024.
      const date::year_month_day first{ymd.year() / ymd.month() / 1 - date::months(1)};
      return EmailReportPeriod{"monthly", ReportMidnight(date::local_days{first}),
                               ReportMidnight(today)};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

RuvReportSchedule::RuvReportSchedule()
    : logger_(host::GetLogger("SysLogger")), marker_(kMarkerFileName) {}

RuvReportSchedule::RuvReportSchedule(std::filesystem::path base_folder)
    : logger_(host::GetLogger("SysLogger")), marker_(kMarkerFileName, std::move(base_folder)) {}

std::optional<EmailNotificationRequest> RuvReportSchedule::GenerateReportAsync() {
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  if (!options)
    throw std::logic_error("The settings are not loaded.");
  std::shared_ptr<host::AppConfigs> settings = options->AppOption();
  if (!settings->IsInit || settings->EmailLevel < 0 || settings->EmailLevel > 2)
    return std::nullopt;

  // Read once, so that the marker check and the period agree on what today is even if midnight
  // passes meanwhile.
  const catalogue::DateTimeOffset now = EngineLocalNowWithOffset();
  const host::DateTime host_now = catalogue::ToHostDateTime(now.clock);
  const date::local_days today = std::chrono::floor<days>(host_now.clock);
  // Only the dates are compared, so a summary delivered at any hour blocks another until the next
  // local day.
  if (std::chrono::floor<days>(marker_.ReadConfTimeAsync(host_now).clock) == today)
    return std::nullopt;
  std::optional<EmailReportPeriod> period = ReportPeriod(settings->EmailLevel, today);
  if (!period)
    return std::nullopt;

  const std::vector<catalogue::DomainInfo> domains = host::RuvGlobalsCatalogue::GetDomainList(true);
  if (domains.empty())
    return std::nullopt;
  std::shared_ptr<host::StorageOptions> storage = options->StorageOption();
  if (!storage)
    throw std::logic_error("Storage settings are not loaded.");
  std::vector<EmailDomainReport> reports;
  for (const catalogue::DomainInfo& info : domains) {
    const std::string& name = info.Domain();  // stored in lower case
    catalogue::DBDomainBackup db(storage->IndexDBPath, name, storage->EncryptPassword);
    // A missing catalogue is not opened: opening would make an empty one and report "ok".
    if (!std::filesystem::exists(db.DBFilePath()) || !db.OpenDB()) {
      logger_->error("Email report could not open the backup database for domain " + name);
      // The domain stays in the report, marked as unavailable, rather than silently missing from
      // it.
      EmailDomainReport unavailable;
      unavailable.Name = name;
      unavailable.Status = "unavailable";
      reports.push_back(std::move(unavailable));
      continue;
    }
    try {
      reports.push_back(db.GetReportSummary(name, period->Start.clock, period->EndExclusive.clock));
    } catch (...) {
      // Unlike a catalogue that cannot be opened, a failed query abandons the whole summary; the
      // catalogue is closed before the exception goes on.
      db.CloseDB();
      throw;
    }
    db.CloseDB();
  }

  const host::DiskSpaceInformation space = host::RuvGlobalsStorage::GetFreeDiskSpaceAsync();
  EmailNotificationRequest request;
  request.ReportType = "backup_summary";
  // Read anew, because going through the domains may have taken a while.
  request.GeneratedAt = EngineLocalNowWithOffset();
  request.ServerName = ReportMachineName();
  // Moved only now, since the loop above still needed its bounds.
  request.Period = std::move(period);
  request.Domains = std::move(reports);
  request.Storage = EmailNotificationSender::BuildStorageReportItems(space);
  return request;
}

bool RuvReportSchedule::SendReportAsync() {
  std::optional<EmailNotificationRequest> request = GenerateReportAsync();
  if (!request)
    return false;
  EmailNotificationSender sender;
  if (!sender.SendAsync(*request, *host::RuvGlobals::Options->AppOption()))
    return false;
  // The mail is already out, so a marker that cannot be written gives a warning and the result is
  // still true.
  if (!marker_.WriteConfTimeAsync(catalogue::ToHostDateTime(EngineLocalNow())))
    logger_->warn("Email report was sent, but notify.conf could not be updated.");
  return true;
}

}  // namespace jobs
