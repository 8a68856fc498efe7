// The disk-space guard: a run with too little room for the catalogue or the storage is recorded
// as failed, and either running short sends a storage alert.
#include <unistd.h>

#include <array>

#include "globals/ruv_globals_catalogue.h"
#include "host/ruv_utilities.h"
#include "jobs/email_notification_records.h"
#include "jobs/email_notification_sender.h"
#include "jobs/engine_local_time.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_backup_job.h"

namespace jobs {
namespace {

constexpr int64_t kBackupIndexSuspendBelow = 10'485'760;    // 10 MiB
constexpr int64_t kBackupStorageSuspendBelow = 15'728'640;  // 15 MiB
constexpr int64_t kBackupAlertAtMost = 52'428'799;          // below 50 MiB

std::string BackupJobMachineName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0)
    return {};
  return name.data();
}

// One alert line of `kind` when the free bytes are known and below 50 MiB.
void AddBackupStorageAlert(std::vector<EmailStorageReport>& alerts,
                           const std::vector<EmailStorageReport>& lines, const char* kind,
                           int64_t free_bytes, bool critical) {
  if (free_bytes < 0 || free_bytes > kBackupAlertAtMost)
    return;
  for (const EmailStorageReport& line : lines) {
    if (line.Kind == kind) {
      alerts.push_back(line);
      alerts.back().Level = critical ? "critical" : "warning";
      return;
    }
  }
}

}  // namespace

bool RuvBackupJob::CheckDiskSpaceAsync() {
  const host::DiskSpaceInformation space = CurrentDiskSpaceSource()();
  const std::vector<EmailStorageReport> lines =
      EmailNotificationSender::BuildStorageReportItems(space);
  const bool index_low = space.IndexFree >= 0 && space.IndexFree < kBackupIndexSuspendBelow;
  const bool storage_low = space.StorageFree >= 0 && space.StorageFree < kBackupStorageSuspendBelow;
  const bool suspended = index_low || storage_low;

  std::vector<EmailStorageReport> alerts;
  AddBackupStorageAlert(alerts, lines, "index", space.IndexFree, index_low);
  AddBackupStorageAlert(alerts, lines, "data", space.StorageFree, storage_low);

  catalogue::RuvKeyValStorage& store = host::RuvGlobalsCatalogue::KeyValStorage();
  if (suspended) {
    if (index_low && storage_low)
      last_error_ = "Data Index and Data Storage are out of space, backup job suspended";
    else if (index_low)
      last_error_ = "Out of disk space(<" + host::RuvUtilities::ToPrettySize(space.IndexFree) +
                    ") for Data Index Path, backup job suspended";
    else
      last_error_ = "Running out of Data Storage space(<" +
                    host::RuvUtilities::ToPrettySize(space.StorageFree) + "), backup job suspended";
    // Only this run fails: the schedule stays, and the next run checks again.
    store.Set(catalogue::RuvVariables::LowDiskSpaceWarning, "", last_error_);
  } else {
    store.Del(
        catalogue::RuvKeyValStorage::BuildKey(catalogue::RuvVariables::LowDiskSpaceWarning, ""));
  }

  if (!alerts.empty()) {
    EmailNotificationRequest request;
    request.ReportType = "storage_alert";
    request.GeneratedAt = EngineLocalNowWithOffset();
    request.ServerName = BackupJobMachineName();
    request.Alert = EmailStorageAlert{suspended, std::move(alerts)};
    EngineServices::Current().send_storage_alert(request, stop_);
  }
  return !suspended;
}

}  // namespace jobs
