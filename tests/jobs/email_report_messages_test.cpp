// The texts of the SMTP report mails: the HTML summary filled into the embedded template, the
// storage alert and the test message, the space text and the invariant date forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docdb/document/platform_errors.h"
#include "host/ruv_utilities.h"
#include "jobs/email_report_messages.h"

namespace email_report_messages_test {
namespace {

using catalogue::DateTime;
using catalogue::DateTimeOffset;
using jobs::EmailDomainReport;
using jobs::EmailNotificationRequest;
using jobs::EmailStorageReport;
using jobs::MailMessage;
using jobs::MailPriority;

// Renders mail requests and compares the resulting subject, priority and body with literal texts.
// Small builders put together a local time with its offset, a storage line and a domain, and the
// summary builder combines them into one complete request that the cases then vary or strip. Most
// cases go through CreateSmtpMessage, which picks the text by ReportType, while two call
// CreateSummaryMessage directly. The space text and the date forms are also checked on their own,
// since the mails are built from them. Expected strings depend on the exact figures and times in
// the builders, so a change there must be carried into the cases.
DateTimeOffset Local(int year, int month, int day, int hour, int minute, int second,
                     int16_t offset_minutes) {
  return {DateTime(year, month, day, hour, minute, second, 0, docdb::DateTimeKind::Local),
          offset_minutes};
}

// Available is derived from the presence of both sizes, not from their values: 0 of 0 counts as
// available here, while a missing size does not. A case that needs another combination overwrites
// the flag afterwards.
EmailStorageReport Line(std::string kind, std::string provider, std::string location,
                        std::optional<int64_t> free, std::optional<int64_t> total) {
  EmailStorageReport line;
  line.Kind = std::move(kind);
  line.Provider = std::move(provider);
  line.Location = std::move(location);
  line.Available = free && total;
  line.FreeBytes = free;
  line.TotalBytes = total;
  return line;
}

// Sets only the name and status. The figures keep their defaults, which is enough for an
// unavailable domain, whose figures are not printed.
EmailDomainReport Domain(std::string name, std::string status) {
  EmailDomainReport domain;
  domain.Name = std::move(name);
  domain.Status = std::move(status);
  return domain;
}

// A summary of one good and one unreadable domain, generated on Sunday 9 March 2025, 22:05:07
// at UTC+8.
EmailNotificationRequest Summary(std::string frequency, DateTimeOffset start, DateTimeOffset end) {
  EmailNotificationRequest request;
  request.ReportType = "backup_summary";
  request.ServerName = "backup-01";
  request.GeneratedAt = Local(2025, 3, 9, 22, 5, 7, 480);
  request.Period = jobs::EmailReportPeriod{std::move(frequency), start, end};
  EmailDomainReport good = Domain("example.com", "ok");
  good.JobCount = 7;
  good.SuccessCount = 3;
  good.PartialCount = 1;
  good.FailedCount = 1;
  good.CancelledCount = 1;
  good.ProcessingCount = 1;
  good.Gmail = {12, 2048};
  good.Drive = {5, 3 * 1024 * 1024};
  // The total is written by hand and has to stay the sum of the two applications above: 12 + 5 =
  // 17 items and 2,048 + 3,145,728 = 3,147,776 bytes.
  good.Total = {17, 2048 + 3 * 1024 * 1024};
  good.Errors = 4;
  request.Domains = std::vector<EmailDomainReport>{good, Domain("broken.example", "unavailable")};
  // The first line has both sizes and gives a percentage, the second has none and gives the
  // unavailable text.
  request.Storage = std::vector<EmailStorageReport>{
      Line("index", "Local disk", "/srv/index", 1, 3),
      Line("data", "Amazon S3", "bucket/RarOzurid", std::nullopt, std::nullopt)};
  return request;
}

// The search resumes one character after the last hit, so overlapping matches count too: "{{{"
// holds "{{" twice.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The markup of the domain table numbered `number`.
// The plain-text mail the request makes, as one assertion per part.
void ExpectPlainTextMessage(const EmailNotificationRequest& request, const std::string& subject,
                            MailPriority priority, const std::string& body) {
  // The request's ReportType decides which text is made, so the caller must set it before coming
  // here.
  MailMessage message = jobs::CreateSmtpMessage(request);
  EXPECT_EQ(message.Subject, subject);
  EXPECT_EQ(message.Priority, priority);
  EXPECT_FALSE(message.IsBodyHtml);
  EXPECT_EQ(message.Body, body);
}

// Cuts from the heading cell up to, but not including, the closing table tag. The blank after the
// number keeps #1 from matching #10. A missing heading gives an empty string, which makes the
// caller's comparison fail instead of throwing in substr.
std::string DomainTable(const std::string& html, int number) {
  size_t begin = html.find("<th class=\"domain\" colspan=\"3\">#" + std::to_string(number) + " ");
  size_t end = html.find("</table>", begin);
  return begin == std::string::npos ? "" : html.substr(begin, end - begin);
}

TEST(EmailReportMessagesTest, SpaceTextRoundsHalvesAwayFromZero) {
  struct Case {
    std::optional<int64_t> free;
    std::optional<int64_t> total;
    bool available;
    std::string expected;
  };
  // The halves tell the rounding modes apart: 1 of 8 is 12.5% and must give 13, and 1 of 200 is
  // 0.5% and must give 1, where rounding to even would give 12 and 0. With 2^61 free bytes,
  // multiplying by 100 in 64 bits would overflow, yet 50% is expected. A total of 0 has no
  // percentage and reads as unavailable.
  const Case cases[] = {
      {1, 3, true, "1 Bytes of 3 Bytes (33% free)"},
      {1, 2, true, "1 Bytes of 2 Bytes (50% free)"},
      {1, 8, true, "1 Bytes of 8 Bytes (13% free)"},
      {1, 200, true, "1 Bytes of 200 Bytes (1% free)"},  // 0.5 rounds up
      {0, 1024, true, "0 Byte of 1.0 KB (0% free)"},
      {int64_t{1} << 61, int64_t{1} << 62, true, "2,048.0 PB of 4,096.0 PB (50% free)"},
      {1, 3, false, "Unavailable"},
      {std::nullopt, 3, true, "Unavailable"},
      {1, std::nullopt, true, "Unavailable"},
      {0, 0, true, "Unavailable"},
  };
  for (const Case& c : cases) {
    EmailStorageReport line = Line("data", "Local disk", "/x", c.free, c.total);
    // Replaces the flag the builder derived, so that a line can claim to be available with a size
    // missing, or unavailable with both sizes present.
    line.Available = c.available;
    // A missing size is printed as -1 in the failure text, a value that none of the cases uses.
    EXPECT_EQ(jobs::FormatAvailableSpace(line), c.expected)
        << c.free.value_or(-1) << "/" << c.total.value_or(-1);
  }
}

TEST(EmailReportMessagesTest, DateFormsAreInvariantAndTheRfcFormIsUtc) {
  // 03:00 at UTC+8 on Monday is still Sunday in UTC.
  EXPECT_EQ(jobs::FormatRfc1123(Local(2025, 3, 10, 3, 0, 9, 480)), "Sun, 09 Mar 2025 19:00:09 GMT");
  // 20:30 at five hours behind UTC is 01:30 on the next day, so the weekday, day, month and year
  // all have to change with the hour.
  EXPECT_EQ(jobs::FormatRfc1123(Local(2024, 12, 31, 20, 30, 0, -300)),
            "Wed, 01 Jan 2025 01:30:00 GMT");
  // A day below ten keeps its leading zero.
  EXPECT_EQ(jobs::FormatMonthDayYear(DateTime(2025, 9, 5)), "Sep 05, 2025");
  EXPECT_EQ(jobs::FormatSortableWithOffset(Local(2025, 3, 9, 22, 5, 7, 480)),
            "2025-03-09T22:05:07+08:00");
  // The sign belongs to the whole offset: -330 minutes is 5 hours and 30 minutes behind, so the
  // hours must not round down to -06.
  EXPECT_EQ(jobs::FormatSortableWithOffset(Local(2025, 3, 9, 1, 2, 3, -330)),
            "2025-03-09T01:02:03-05:30");
  // An offset of zero is written as +00:00, not as Z.
  EXPECT_EQ(jobs::FormatSortableWithOffset(Local(2025, 3, 9, 1, 2, 3, 0)),
            "2025-03-09T01:02:03+00:00");
}

TEST(EmailReportMessagesTest, SummaryTitleAndDateRangeFollowThePeriod) {
  struct Case {
    const char* frequency;
    DateTimeOffset start;
    DateTimeOffset end;
    const char* subject;
    const char* range;
  };
  // The period's end is exclusive, so the last day shown is the one before it: a week from March 2
  // to March 9 ends on March 8, and February ends on the 28th. A daily period covers a single day
  // and shows one date instead of a range.
  const Case cases[] = {
      {"daily", Local(2025, 3, 8, 0, 0, 0, 480), Local(2025, 3, 9, 0, 0, 0, 480),
       "RAROzurid Daily Summary Report", "Mar 08, 2025"},
      {"weekly", Local(2025, 3, 2, 0, 0, 0, 480), Local(2025, 3, 9, 0, 0, 0, 480),
       "RAROzurid Weekly Summary Report", "Mar 02, 2025 - Mar 08, 2025"},
      {"monthly", Local(2025, 2, 1, 0, 0, 0, 480), Local(2025, 3, 1, 0, 0, 0, 480),
       "RAROzurid Monthly Summary Report", "Feb 01, 2025 - Feb 28, 2025"},
  };
  for (const Case& c : cases) {
    MailMessage message = jobs::CreateSmtpMessage(Summary(c.frequency, c.start, c.end));
    EXPECT_EQ(message.Subject, c.subject);
    EXPECT_TRUE(message.IsBodyHtml);
    EXPECT_EQ(message.Priority, MailPriority::Normal);
    // The angle brackets tie the range to the full text of an element, so a single date cannot
    // pass by matching part of a longer range.
    EXPECT_NE(message.Body.find(std::string(">") + c.range + "<"), std::string::npos)
        << c.frequency << "\n"
        << message.Body;
    EXPECT_NE(message.Body.find(std::string("a ") + c.frequency + " backup summary"),
              std::string::npos);
    // The generation time 22:05:07 at UTC+8 is 14:05:07 in UTC, still the same Sunday.
    EXPECT_NE(message.Body.find("Report generated at: Sun, 09 Mar 2025 14:05:07 GMT"),
              std::string::npos);
    // No opening braces may remain, which shows that the template's placeholders were all filled.
    EXPECT_EQ(Count(message.Body, "{{"), 0u) << c.frequency;
  }
}

TEST(EmailReportMessagesTest, SummaryListsFiguresAndOnlyTheErrorRowForAnUnavailableDomain) {
  MailMessage message = jobs::CreateSummaryMessage(
      Summary("daily", Local(2025, 3, 8, 0, 0, 0, 480), Local(2025, 3, 9, 0, 0, 0, 480)));
  const std::string good = DomainTable(message.Body, 1);
  // Matched as one unbroken run, so the order of the rows counts as well as their values. Calendar
  // was never set and still gets a row with zeros.
  EXPECT_NE(good.find("#1 example.com</th></tr><tr><td colspan=\"3\" style=\"text-align:left\">"
                      "Jobs: 7 | Success: 3 | Partial: 1 | Failed: 1 | Cancelled: 1 | "
                      "Processing: 1</td></tr><tr><th>Application</th><th>Items</th><th>Size</th>"
                      "</tr><tr><td>Gmail</td><td>12</td><td>2.0 KB</td></tr><tr><td>Drive</td>"
                      "<td>5</td><td>3.0 MB</td></tr><tr><td>Calendar</td><td>0</td><td>0 Byte"
                      "</td></tr>"),
            std::string::npos)
      << good;
  // The end of the table is matched separately, so the rows between Calendar and Shared Drives are
  // not pinned here. The total's size goes through the same formatter as the mail instead of a
  // literal.
  EXPECT_NE(good.find("<tr><td>Shared Drives</td><td>0</td><td>0 Byte</td></tr>"
                      "<tr class=\"totaltitle\"><td>Total</td><td>17</td><td>" +
                      host::RuvUtilities::ToPrettySize(2048 + 3 * 1024 * 1024) +
                      "</td></tr><tr><td colspan=\"3\" class=\"errText\">Errors: 4</td></tr>"),
            std::string::npos)
      << good;
  EXPECT_NE(message.Body.find("</table><br><table><tr><th class=\"domain\""), std::string::npos);

  const std::string broken = DomainTable(message.Body, 2);
  // Equality, not a search: a job line, an application row or a total for this domain would make
  // it fail.
  EXPECT_EQ(broken,
            "<th class=\"domain\" colspan=\"3\">#2 broken.example</th></tr><tr><td colspan=\"3\" "
            "class=\"errText\">Report data unavailable for this domain.</td></tr>");

  // The index line is titled "Data index" although its provider is "Local disk", whereas the data
  // line is titled with its provider.
  EXPECT_NE(message.Body.find("<table><tr><th>Storage</th><th>Location</th><th>Available space"
                              "</th></tr><tr><td>Data index</td><td style=\"text-align:left\">"
                              "/srv/index</td><td>1 Bytes of 3 Bytes (33% free)</td></tr><tr><td>"
                              "Amazon S3</td><td style=\"text-align:left\">bucket/RarOzurid</td>"
                              "<td>Unavailable</td></tr></table>"),
            std::string::npos);
}

TEST(EmailReportMessagesTest, HostileValuesAreEscapedAndNeverFilledAsPlaceholders) {
  EmailNotificationRequest request =
      Summary("daily", Local(2025, 3, 8, 0, 0, 0, 480), Local(2025, 3, 9, 0, 0, 0, 480));
  // One value combines a template placeholder, a line break followed by something like a mail
  // header, and markup.
  request.ServerName = "{{storage}}\r\nBcc: victim@example.com <b>";
  (*request.Domains)[0].Name = "<script>alert('x')</script>.example.com";
  (*request.Storage)[1].Provider = "S3 & <i>co</i>";
  (*request.Storage)[1].Location = "{{backuplist}}\"><img src=x>";
  MailMessage message = jobs::CreateSummaryMessage(request);

  EXPECT_EQ(message.Body.find("<script>"), std::string::npos);
  EXPECT_EQ(message.Body.find("<img"), std::string::npos);
  EXPECT_EQ(message.Body.find("<i>co"), std::string::npos);
  EXPECT_NE(message.Body.find("#1 &lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;.example.com"),
            std::string::npos);
  // Only the markup characters are escaped. The braces and the line break stay as they were, as
  // part of the body's text.
  EXPECT_NE(message.Body.find("{{storage}}\r\nBcc: victim@example.com &lt;b&gt;"),
            std::string::npos);
  EXPECT_NE(message.Body.find("<td>S3 &amp; &lt;i&gt;co&lt;/i&gt;</td>"), std::string::npos);
  EXPECT_NE(message.Body.find("{{backuplist}}&quot;&gt;&lt;img src=x&gt;"), std::string::npos);
  // One storage table and one list of domains: the values' placeholders were left alone.
  EXPECT_EQ(Count(message.Body, "<th>Storage</th>"), 1u);
  EXPECT_EQ(Count(message.Body, "<th class=\"domain\""), 2u);
  // The two pairs of braces left are those from the server name and the storage location; the
  // template's own are gone.
  EXPECT_EQ(Count(message.Body, "{{"), 2u);
}

TEST(EmailReportMessagesTest, StorageAlertTextsAndPriority) {
  EmailNotificationRequest request;
  request.ReportType = "storage_alert";
  request.ServerName = "backup-01";
  request.GeneratedAt = Local(2025, 3, 10, 3, 0, 9, 480);
  EmailStorageReport index = Line("index", "Local disk", "/srv/index", 1, 8);
  index.Level = "critical";
  EmailStorageReport data = Line("data", "Shared folder", R"(\\nas\RarOzurid)", 0, 0);
  // The builder marks 0 of 0 as available because both sizes are present, so the flag is cleared
  // by hand.
  data.Available = false;
  data.Level = "warning";
  request.Alert = jobs::EmailStorageAlert{true, {index, data}};

  // Both variants of the alert share this part. It breaks lines with a bare line feed, and
  // 03:00:09 on Monday at UTC+8 becomes 19:00:09 on Sunday.
  const std::string lines =
      "Data index: /srv/index\nAvailable: 1 Bytes of 8 Bytes (13% free)\nLevel: critical\n\n"
      "Shared folder: \\\\nas\\RarOzurid\nAvailable: Unavailable\nLevel: warning\n\n"
      "Server: backup-01\nGenerated at: Sun, 09 Mar 2025 19:00:09 GMT\n";
  ExpectPlainTextMessage(
      request, "[Urgent] RAROzurid: Backup Job Suspended", MailPriority::High,
      "A backup job was suspended because available storage is below the safe operating "
      "threshold.\n\n" +
          lines);

  // Only this flag changes between the two messages, so the differences in subject, priority and
  // first paragraph come from it alone.
  request.Alert->BackupSuspended = false;
  ExpectPlainTextMessage(request, "[Important] RAROzurid: Storage Space Running Out",
                         MailPriority::Normal,
                         "Available storage is below the warning threshold. Increase capacity "
                         "to keep backups running.\n\n" +
                             lines);
}

TEST(EmailReportMessagesTest, TestMessageText) {
  EmailNotificationRequest request;
  request.ReportType = "test";
  request.ServerName = "backup-01";
  request.GeneratedAt = Local(2025, 3, 9, 22, 5, 7, 480);
  // Unlike the alert, this text uses carriage return and line feed, and it shows the time with its
  // local offset instead of in GMT.
  ExpectPlainTextMessage(
      request, "RAROzurid Test Message", MailPriority::Normal,
      "This is a test email sent from RAROzurid.\r\n\r\nServer:\tbackup-01\r\n"
      "Test time:\t2025-03-09T22:05:07+08:00\r\n\r\n"
      "If you can see this message, the selected email delivery method is working.");
}

TEST(EmailReportMessagesTest, IncompleteRequestsAreRefused) {
  const DateTimeOffset start = Local(2025, 3, 8, 0, 0, 0, 480);
  const DateTimeOffset end = Local(2025, 3, 9, 0, 0, 0, 480);
  EmailNotificationRequest no_storage = Summary("daily", start, end);
  no_storage.Storage.reset();
  EmailNotificationRequest no_period = Summary("daily", start, end);
  no_period.Period.reset();
  EmailNotificationRequest hourly = Summary("hourly", start, end);
  // The request is complete and differs from a valid one only by the capital letter, so
  // frequencies are matched by case.
  EmailNotificationRequest Daily = Summary("Daily", start, end);
  EmailNotificationRequest empty_alert;
  empty_alert.ReportType = "storage_alert";
  // An alert that is present but lists no storage is refused just like a missing one.
  empty_alert.Alert = jobs::EmailStorageAlert{true, {}};
  EmailNotificationRequest no_alert;
  no_alert.ReportType = "storage_alert";
  EmailNotificationRequest other;
  // The accepted type is "test" in lower case, so this spelling is an unknown type.
  other.ReportType = "Test";
  struct Case {
    const EmailNotificationRequest* request;
    const char* message;
  };
  const Case cases[] = {
      {&no_storage, "Backup summary data is incomplete."},
      {&no_period, "Backup summary data is incomplete."},
      {&hourly, "Invalid report frequency."},
      {&Daily, "Invalid report frequency."},
      {&empty_alert, "Storage alert data is incomplete."},
      {&no_alert, "Storage alert data is incomplete."},
      {&other, "Invalid email report type."},
  };
  for (const Case& c : cases) {
    try {
      jobs::CreateSmtpMessage(*c.request);
      // Reached only when nothing was thrown. It records the failure without ending the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "rendered: " << c.message;
    } catch (const docdb::InvalidOperationException& e) {
      // Turning the expected text into a string compares the characters and not two pointers.
      EXPECT_EQ(e.what(), std::string(c.message));
    }
  }
}

}  // namespace
}  // namespace email_report_messages_test
