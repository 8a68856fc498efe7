#pragma once
// Delivers the report e-mails. For now only the storage lines shared by summaries and storage
// alerts; the sending itself comes later.
#include <vector>

#include "globals/ruv_globals_storage.h"
#include "jobs/email_notification_records.h"

namespace jobs {

class EmailNotificationSender {
 public:
  // Exactly two lines, Kind "index" (the catalogue folder) then Kind "data" (the backup
  // storage), from the loaded "Storage" settings. A line is Available, with its byte counts,
  // only when its free bytes are 0 or more and its total above 0; Level stays null. Throws
  // std::logic_error (invalid operation) when the settings, or the storage method's provider
  // options, are missing, or the storage method is unknown.
  static std::vector<EmailStorageReport> BuildStorageReportItems(
      const host::DiskSpaceInformation& disk_space);
};

}  // namespace jobs
