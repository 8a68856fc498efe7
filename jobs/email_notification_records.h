#pragma once
// The report-mail wire records: the request posted to the report-mail service (and the input of
// every SMTP message) and the service's reply. Plain data; their JSON forms are in the
// application JSON context. Null members (empty optionals) are left out of the JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/email_domain_report.h"
#include "catalogue/stored_values.h"

namespace jobs {

// A domain's summary is the catalogue's own record, as DBDomainBackup::GetReportSummary fills it.
using catalogue::EmailDomainReport;
using catalogue::EmailReportMetric;

struct EmailReportPeriod {
  std::string Frequency;  // "daily", "weekly" or "monthly"
  catalogue::DateTimeOffset Start;
  catalogue::DateTimeOffset EndExclusive;
};

struct EmailStorageReport {
  std::string Kind;  // "index" or "data"
  std::string Provider;
  std::string Location;
  bool Available = false;
  std::optional<int64_t> FreeBytes;
  std::optional<int64_t> TotalBytes;
  std::optional<std::string> Level;  // alerts only: "warning" or "critical"
};

struct EmailStorageAlert {
  bool BackupSuspended = false;
  std::vector<EmailStorageReport> Storage;
};

struct EmailNotificationRequest {
  int32_t SchemaVersion = 1;
  std::string ReportType;  // "backup_summary", "storage_alert" or "test"
  std::string Hwid;
  std::vector<std::string> Recipients;
  catalogue::DateTimeOffset GeneratedAt;
  std::string ServerName;
  std::optional<EmailReportPeriod> Period;
  std::optional<std::vector<EmailDomainReport>> Domains;
  std::optional<std::vector<EmailStorageReport>> Storage;
  std::optional<EmailStorageAlert> Alert;
};

struct EmailApiResponse {
  int32_t Code = 0;  // 200: accepted
  std::string Message;
};

}  // namespace jobs
