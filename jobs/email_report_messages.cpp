/*
 * Composes the report mails sent over SMTP. CreateSmtpMessage picks a builder by report type; the
 * summary and alert builders first check that their part of the request is there and throw if it
 * is not. The summary is HTML: tables are built as text fragments and put into an embedded
 * template, which inserts values as they are, so request text must be escaped beforehand. The
 * alert and test mails are plain text and take the request's text unescaped. Date and size
 * formatting is shared by the builders.
 */
#include "jobs/email_report_messages.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "docdb/document/platform_errors.h"
#include "host/embedded_resources.h"
#include "host/ruv_utilities.h"

namespace jobs {
namespace {

using catalogue::DateTime;
using catalogue::DateTimeOffset;
using docdb::InvalidOperationException;

// The page must be embedded under exactly this name, or building a summary throws.
constexpr const char* kTemplateName = "RarOzurid.Resources.template_emailreport.html";
// Fixed English names keep the dates independent of the server's locale. Days are indexed from
// Sunday as 0, while months count from 1 and need 1 subtracted.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Escape(const std::string& text) {
  return host::RuvUtilities::ToHTMLFriendly(text);
}

// The index line is called "Data index" whatever its provider says. The result is not escaped; the
// HTML table does that itself.
std::string StorageName(const EmailStorageReport& line) {
  return line.Kind == "index" ? "Data index" : line.Provider;
}

// "{{name}}" placeholders replaced in one pass over the template: what a value holds is never
// read as a placeholder.
std::string FillTemplate(std::string_view page,
                         const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(page.size() * 2);
  size_t pos = 0;
  while (pos < page.size()) {
    size_t open = page.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(page.substr(pos));
      break;
    }
    out.append(page.substr(pos, open - pos));
    bool replaced = false;
    for (const auto& [name, value] : values) {
      // The closing braces must follow the name directly, so "range" does not match inside
      // {{daterange}} and the order of the values does not matter. The second substr runs after
      // the name has matched, which keeps its start within the page; a start past the end would
      // throw.
      if (page.substr(open + 2).starts_with(name) &&
          page.substr(open + 2 + name.size()).starts_with("}}")) {
        out.append(value);
        pos = open + 2 + name.size() + 2;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // An unknown name is kept as it stands: the braces are copied and the scan goes on right
      // behind them. Moving past them is also what keeps the loop from finding the same braces
      // again.
      out.append("{{");
      pos = open + 2;
    }
  }
  return out;
}

std::string DomainTable(const EmailDomainReport& domain, size_t number) {
  std::string html = "<table><tr><th class=\"domain\" colspan=\"3\">#" + std::to_string(number) +
                     " " + Escape(domain.Name.value_or("")) + "</th></tr>";
  // An unavailable domain gets its heading and one line of text, with the table closed here, so
  // that its counters are not shown as if they were real zeros.
  if (domain.Status == "unavailable") {
    html +=
        "<tr><td colspan=\"3\" class=\"errText\">Report data unavailable for this "
        "domain.</td></tr></table>";
    return html;
  }
  html +=
      "<tr><td colspan=\"3\" style=\"text-align:left\">Jobs: " + std::to_string(domain.JobCount) +
      " | Success: " + std::to_string(domain.SuccessCount) +
      " | Partial: " + std::to_string(domain.PartialCount) +
      " | Failed: " + std::to_string(domain.FailedCount) +
      " | Cancelled: " + std::to_string(domain.CancelledCount) +
      " | Processing: " + std::to_string(domain.ProcessingCount) +
      "</td></tr><tr><th>Application</th><th>Items</th><th>Size</th></tr>";
  AppendMetric(html, "Gmail", domain.Gmail);
  AppendMetric(html, "Drive", domain.Drive);
  AppendMetric(html, "Calendar", domain.Calendar);
  AppendMetric(html, "Contacts", domain.Contacts);
  AppendMetric(html, "Tasks", domain.Tasks);
  AppendMetric(html, "Shared Drives", domain.SharedDrives);
  // The label "Total" also selects the row style in AppendMetric, so renaming it here alone would
  // lose the highlight.
  AppendMetric(html, "Total", domain.Total);
  html += "<tr><td colspan=\"3\" class=\"errText\">Errors: " + std::to_string(domain.Errors) +
          "</td></tr></table>";
  return html;
}

std::string StorageTable(const std::vector<EmailStorageReport>& storage) {
  // An empty list still gives a table with its heading row.
  std::string html = "<table><tr><th>Storage</th><th>Location</th><th>Available space</th></tr>";
  for (const EmailStorageReport& line : storage)
    html += "<tr><td>" + Escape(StorageName(line)) + "</td><td style=\"text-align:left\">" +
            Escape(line.Location) + "</td><td>" + Escape(FormatAvailableSpace(line)) + "</td></tr>";
  return html + "</table>";
}

std::string TwoDigits(int value) {
  char text[8];
  // The width is a minimum: 7 becomes 07, while a longer number keeps its digits up to the 7
  // characters the buffer holds.
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string FourDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", value);
  return text;
}

}  // namespace

std::string FormatRfc1123(const DateTimeOffset& value) {
  // The clock holds local time, so the offset is subtracted to reach GMT: 00:30 on 1 March at +60
  // minutes becomes 23:30 on the last day of February. Weekday and date are taken from the shifted
  // value for that reason.
  DateTime utc(value.clock.Ticks() - int64_t{value.offset_minutes} * DateTime::kTicksPerMinute,
               docdb::DateTimeKind::Utc);
  return std::string(kDayNames[utc.DayOfWeek()]) + ", " + TwoDigits(utc.Day()) + " " +
         kMonthNames[utc.Month() - 1] + " " + FourDigits(utc.Year()) + " " + TwoDigits(utc.Hour()) +
         ":" + TwoDigits(utc.Minute()) + ":" + TwoDigits(utc.Second()) + " GMT";
}

std::string FormatMonthDayYear(const DateTime& value) {
  return std::string(kMonthNames[value.Month() - 1]) + " " + TwoDigits(value.Day()) + ", " +
         FourDigits(value.Year());
}

// Prints the local clock unshifted with its offset behind it, in contrast to FormatRfc1123.
std::string FormatSortableWithOffset(const DateTimeOffset& value) {
  const DateTime& c = value.clock;
  int offset = value.offset_minutes;
  // The sign is taken off first, since dividing a negative offset would put a minus in both parts.
  // An offset of -210 gives 210 / 60 = 3 and 210 % 60 = 30, printed as -03:30.
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0)
    offset = -offset;
  return FourDigits(c.Year()) + "-" + TwoDigits(c.Month()) + "-" + TwoDigits(c.Day()) + "T" +
         TwoDigits(c.Hour()) + ":" + TwoDigits(c.Minute()) + ":" + TwoDigits(c.Second()) + sign +
         TwoDigits(offset / 60) + ":" + TwoDigits(offset % 60);
}

// The label goes into the HTML unescaped, so callers must pass plain text without markup
// characters.
void AppendMetric(std::string& html, const std::string& label, const EmailReportMetric& metric) {
  html += label == "Total" ? "<tr class=\"totaltitle\">" : "<tr>";
  html += "<td>" + label + "</td><td>" + std::to_string(metric.Items) + "</td><td>" +
          host::RuvUtilities::ToPrettySize(metric.Bytes) + "</td></tr>";
}

std::string FormatAvailableSpace(const EmailStorageReport& line) {
  // The presence of both counts is tested besides the flag because they are dereferenced below,
  // and a total of 0 would be a division by zero.
  if (!line.Available || !line.FreeBytes || !line.TotalBytes || *line.TotalBytes <= 0)
    return "Unavailable";
  // Whole percent, halves away from zero, in 128 bits so that no byte count overflows.
  const __int128 free = *line.FreeBytes, total = *line.TotalBytes;
  // This is free * 100 / total with half a unit added before the division, scaled by 2 to stay in
  // integers. For 1 free of 8 it is (200 + 8) / 16 = 13, from 12.5. The sign is removed first and
  // restored after, so that negative values round the same way.
  const __int128 magnitude = ((free < 0 ? -free : free) * 200 + total) / (2 * total);
  const int64_t percent = static_cast<int64_t>(free < 0 ? -magnitude : magnitude);
  return host::RuvUtilities::ToPrettySize(*line.FreeBytes) + " of " +
         host::RuvUtilities::ToPrettySize(*line.TotalBytes) + " (" + std::to_string(percent) +
         "% free)";
}

// The type is matched exactly, case included; an empty or unknown type throws.
MailMessage CreateSmtpMessage(const EmailNotificationRequest& request) {
  if (request.ReportType == "backup_summary")
    return CreateSummaryMessage(request);
  if (request.ReportType == "storage_alert")
    return CreateStorageAlertMessage(request);
  if (request.ReportType == "test")
    return CreateTestMessage(request);
  throw InvalidOperationException("Invalid email report type.");
}

MailMessage CreateSummaryMessage(const EmailNotificationRequest& request) {
  // The three parts must be present, but the lists may be empty; no domains simply leaves that
  // place in the page blank.
  if (!request.Period || !request.Domains || !request.Storage)
    throw InvalidOperationException("Backup summary data is incomplete.");
  const EmailReportPeriod& period = *request.Period;
  std::string word;
  if (period.Frequency == "daily")
    word = "Daily";
  else if (period.Frequency == "weekly")
    word = "Weekly";
  else if (period.Frequency == "monthly")
    word = "Monthly";
  else
    throw InvalidOperationException("Invalid report frequency.");
  const std::string title = word + " Summary";

  // The period's end is exclusive, so one tick back lands on the last day covered. From 1 May
  // 00:00 to 2 May 00:00 that is still 1 May, and a single date is printed; to 8 May 00:00 it
  // gives "May 01, 2024 - May 07, 2024" for that year. Both dates come from the local clocks,
  // without conversion to GMT.
  const DateTime last = period.EndExclusive.clock.AddTicks(-1);
  std::string range = FormatMonthDayYear(period.Start.clock);
  if (period.Start.clock.Date() != last.Date())
    range += " - " + FormatMonthDayYear(last);

  std::string domains;
  for (size_t i = 0; i < request.Domains->size(); ++i) {
    if (i > 0)
      domains += "<br>";
    domains += DomainTable((*request.Domains)[i], i + 1);
  }

  std::optional<std::string_view> page = host::EmbeddedResources::Find(kTemplateName);
  if (!page)
    throw InvalidOperationException("The e-mail report template is missing.");
  std::string lower_word = period.Frequency;  // the frequency is the word in lower case
  MailMessage message;
  message.Subject = "RAROzurid " + title + " Report";
  // Values must be ready-made HTML at this point. The server name is escaped here, the tables
  // escaped their own text, and the rest is built from fixed words and numbers.
  message.Body = FillTemplate(*page, {{"range", lower_word},
                                      {"title", title},
                                      {"server", Escape(request.ServerName)},
                                      {"daterange", range},
                                      {"storage", StorageTable(*request.Storage)},
                                      {"backuplist", domains},
                                      {"createat", FormatRfc1123(request.GeneratedAt)}});
  message.IsBodyHtml = true;
  return message;
}

MailMessage CreateStorageAlertMessage(const EmailNotificationRequest& request) {
  // An alert without storage lines is refused, as the mail would name no place to act on.
  if (!request.Alert || request.Alert->Storage.empty())
    throw InvalidOperationException("Storage alert data is incomplete.");
  const EmailStorageAlert& alert = *request.Alert;
  std::string body = alert.BackupSuspended
                         ? "A backup job was suspended because available storage is below the "
                           "safe operating threshold.\n"
                         : "Available storage is below the warning threshold. Increase capacity "
                           "to keep backups running.\n";
  body += "\n";
  for (const EmailStorageReport& line : alert.Storage) {
    body += StorageName(line) + ": " + line.Location + "\n";
    body += "Available: " + FormatAvailableSpace(line) + "\n";
    // A missing level leaves the text after the colon empty instead of failing the mail.
    body += "Level: " + line.Level.value_or("") + "\n";
    body += "\n";
  }
  body += "Server: " + request.ServerName + "\n";
  body += "Generated at: " + FormatRfc1123(request.GeneratedAt) + "\n";

  MailMessage message;
  message.Body = std::move(body);
  // The same flag chose the opening sentence above, so subject, priority and text agree. Only a
  // suspended backup raises the priority; a mere warning leaves it at the default.
  if (alert.BackupSuspended) {
    message.Subject = "[Urgent] RAROzurid: Backup Job Suspended";
    message.Priority = MailPriority::High;
  } else {
    message.Subject = "[Important] RAROzurid: Storage Space Running Out";
  }
  return message;
}

// Checks nothing in the request: the server name and time are printed as they come, so they must
// be filled in before the call, as SendAsync does.
MailMessage CreateTestMessage(const EmailNotificationRequest& request) {
  MailMessage message;
  message.Subject = "RAROzurid Test Message";
  message.Body = "This is a test email sent from RAROzurid.\r\n\r\nServer:\t" + request.ServerName +
                 "\r\nTest time:\t" + FormatSortableWithOffset(request.GeneratedAt) +
                 "\r\n\r\nIf you can see this message, the selected email delivery method is "
                 "working.";
  return message;
}

}  // namespace jobs
