#pragma once
// A domain's backup and restore catalogues filled as the job engine leaves them, for the
// history tests: runs with their users, shared drives and errors, restore jobs with their
// items. Each call opens the catalogue, writes and closes it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_history_error.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_log.h"

namespace web_test {

class HistoryCatalogue {
 public:
  HistoryCatalogue(std::string root, std::string domain, std::string password);

  // A stored run as `edit` leaves it; its BID.
  int32_t AddRun(const std::function<void(catalogue::BackupHistoryDomain&)>& edit = {});
  void AddDetail(int32_t bid, catalogue::BackupHistoryDetail detail);
  void AddError(int32_t bid, catalogue::BackupHistoryError error);
  // A stored job as `edit` leaves it; its TID.
  int32_t AddJob(const std::function<void(catalogue::RestoreJobDomain&)>& edit = {});
  void AddLogs(int32_t tid, std::vector<catalogue::RestoreLog> logs);

 private:
  std::string root_;
  std::string domain_;
  std::string password_;
};

// 2024-06-12 at the local hour and minute: the day the test site's clock shows.
catalogue::DateTime LocalToday(int hour, int minute);

}  // namespace web_test
