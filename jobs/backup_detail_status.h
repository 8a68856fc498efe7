#pragma once
// The detail rows of a run's users while their application tasks report: each report adds the
// task's counts to the user's row, and the last enabled application to report completes the row
// with its status. Thread-safe: one monitor around every operation.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "backup/backuper_usage.h"
#include "catalogue/backup_history_detail.h"
#include "catalogue/catalogue_enums.h"
#include "catalogue/domain_info.h"
#include "google/google_app.h"

namespace jobs {

class BackupDetailStatus {
 public:
  explicit BackupDetailStatus(const catalogue::DomainInfo& domain);

  // The domain's enabled applications in the order Calendars, Contacts, Drive, Gmail, Tasks.
  const std::vector<google::GOOGLE_APP>& EnabledApps() const { return enabled_apps_; }

  // Holds `detail` as the user's row in progress (replacing one held before). The caller may
  // still write it (its UID) until the user's first task reports.
  void AddUserDetail(const std::string& user_id,
                     std::shared_ptr<catalogue::BackupHistoryDetail> detail);

  // Records what application `app` of the user reported. Returns the completed row, once, when
  // every enabled application has reported (at once when none is enabled), and forgets the user;
  // nothing while applications are outstanding or for a user not held.
  std::optional<catalogue::BackupHistoryDetail> CheckBackupDetailDone(
      const std::string& user_id, google::GOOGLE_APP app, const backup::BackuperUsage& task);

 private:
  static std::string StatusKey(const std::string& user_id, google::GOOGLE_APP app);

  const std::vector<google::GOOGLE_APP> enabled_apps_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<catalogue::BackupHistoryDetail>> details_;
  // Key: the user id followed by the application's member name.
  std::unordered_map<std::string, catalogue::BackupRestoreStatus> app_statuses_;
};

}  // namespace jobs
