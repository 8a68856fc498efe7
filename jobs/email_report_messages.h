#pragma once
// The texts of the SMTP report mails: the HTML backup summary (filled into the embedded
// template), the plain-text storage alert and test message, and their pieces. Values from the
// domain, the storage settings or the user are HTML-escaped in the summary; the template is
// filled in one pass, so a value that holds a placeholder stays as it is. Throws
// docdb::InvalidOperationException with the documented text when the request can't be rendered.
#include <string>

#include "catalogue/stored_values.h"
#include "jobs/email_notification_records.h"
#include "jobs/mail_sender.h"

namespace jobs {

// By the exact report type: "backup_summary", "storage_alert" or "test".
MailMessage CreateSmtpMessage(const EmailNotificationRequest& request);
MailMessage CreateSummaryMessage(const EmailNotificationRequest& request);
MailMessage CreateStorageAlertMessage(const EmailNotificationRequest& request);
MailMessage CreateTestMessage(const EmailNotificationRequest& request);

// One row of the summary's application table.
void AppendMetric(std::string& html, const std::string& label, const EmailReportMetric& metric);
// "<free> of <total> (<percent>% free)", or "Unavailable" when the space is not known.
std::string FormatAvailableSpace(const EmailStorageReport& line);

// Invariant-culture date texts: "R" (RFC 1123 in UTC, "Sun, 09 Mar 2025 14:05:00 GMT"),
// "MMM dd, yyyy" and "yyyy-MM-ddTHH:mm:ssK" (the offset as +hh:mm).
std::string FormatRfc1123(const catalogue::DateTimeOffset& value);
std::string FormatMonthDayYear(const catalogue::DateTime& value);
std::string FormatSortableWithOffset(const catalogue::DateTimeOffset& value);

}  // namespace jobs
