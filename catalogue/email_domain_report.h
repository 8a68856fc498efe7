#pragma once
// The summary of a domain's backup runs over a period, as the e-mail report sends it: run counts
// by outcome and, per application, the items and bytes backed up.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

struct EmailReportMetric {
  int32_t Items = 0;
  int64_t Bytes = 0;
};

struct EmailDomainReport {
  OptionalText Name;  // the domain
  OptionalText Status;
  int32_t JobCount = 0;
  int32_t SuccessCount = 0;
  int32_t PartialCount = 0;
  int32_t FailedCount = 0;
  int32_t CancelledCount = 0;
  int32_t ProcessingCount = 0;
  EmailReportMetric Gmail;
  EmailReportMetric Drive;
  EmailReportMetric Calendar;
  EmailReportMetric Contacts;
  EmailReportMetric Tasks;
  EmailReportMetric SharedDrives;
  EmailReportMetric Total;
  int32_t Errors = 0;
};

}  // namespace catalogue
