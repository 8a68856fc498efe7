#include "jobs/backup_detail_status.h"

#include "jobs/backup_status_rule.h"

namespace jobs {
namespace {

std::vector<google::GOOGLE_APP> EnabledAppsOf(const catalogue::DomainInfo& domain) {
  std::vector<google::GOOGLE_APP> apps;
  if (domain.IsCalendar)
    apps.push_back(google::GOOGLE_APP::CALENDARS);
  if (domain.IsContacts)
    apps.push_back(google::GOOGLE_APP::CONTACTS);
  if (domain.IsDrive)
    apps.push_back(google::GOOGLE_APP::DRIVES);
  if (domain.IsGmail)
    apps.push_back(google::GOOGLE_APP::GMAIL);
  if (domain.IsTasks)
    apps.push_back(google::GOOGLE_APP::TASKS);
  return apps;
}

void SetAppCounts(catalogue::BackupHistoryDetail& detail, google::GOOGLE_APP app, int32_t count,
                  int64_t size) {
  switch (app) {
    case google::GOOGLE_APP::CALENDARS:
      detail.CalendarCount = count;
      detail.CalendarTotalSize = size;
      break;
    case google::GOOGLE_APP::CONTACTS:
      detail.ContactCount = count;
      detail.ContactTotalSize = size;
      break;
    case google::GOOGLE_APP::DRIVES:
    case google::GOOGLE_APP::SHAREDDRIVES:
      detail.DriveFileCount = count;
      detail.DriveTotalSize = size;
      break;
    case google::GOOGLE_APP::GMAIL:
      detail.MailCount = count;
      detail.MailTotalSize = size;
      break;
    case google::GOOGLE_APP::TASKS:
      detail.TaskCount = count;
      detail.TaskTotalSize = size;
      break;
    default:
      break;
  }
}

}  // namespace

BackupDetailStatus::BackupDetailStatus(const catalogue::DomainInfo& domain)
    : enabled_apps_(EnabledAppsOf(domain)) {}

std::string BackupDetailStatus::StatusKey(const std::string& user_id, google::GOOGLE_APP app) {
  return user_id + google::GoogleAppName(app);
}

void BackupDetailStatus::AddUserDetail(const std::string& user_id,
                                       std::shared_ptr<catalogue::BackupHistoryDetail> detail) {
  std::lock_guard lock(mutex_);
  details_[user_id] = std::move(detail);
}

std::optional<catalogue::BackupHistoryDetail> BackupDetailStatus::CheckBackupDetailDone(
    const std::string& user_id, google::GOOGLE_APP app, const backup::BackuperUsage& task) {
  std::lock_guard lock(mutex_);
  auto found = details_.find(user_id);
  if (found == details_.end())
    return std::nullopt;
  catalogue::BackupHistoryDetail& detail = *found->second;
  app_statuses_[StatusKey(user_id, app)] =
      static_cast<catalogue::BackupRestoreStatus>(task.Status());
  detail.ErrorCount += task.ErrorCount;
  detail.Duration += task.Duration;
  SetAppCounts(detail, app, task.ItemCount.load(), task.FileUsed.load() + task.DBUsed);

  if (enabled_apps_.empty()) {
    detail.Status = catalogue::BackupRestoreStatus::Success;
    detail.StatusMsg = "Success";
  } else {
    std::vector<catalogue::BackupRestoreStatus> statuses;
    statuses.reserve(enabled_apps_.size());
    for (google::GOOGLE_APP enabled : enabled_apps_) {
      auto status = app_statuses_.find(StatusKey(user_id, enabled));
      if (status == app_statuses_.end())
        return std::nullopt;
      statuses.push_back(status->second);
    }
    BackupStatusResult result = ApplyBackupStatusRule(statuses);
    detail.Status = result.Status;
    detail.StatusMsg = std::move(result.StatusMsg);
  }
  std::optional<catalogue::BackupHistoryDetail> done(detail);
  details_.erase(found);
  app_statuses_.erase(StatusKey(user_id, app));
  for (google::GOOGLE_APP enabled : enabled_apps_)
    app_statuses_.erase(StatusKey(user_id, enabled));
  return done;
}

}  // namespace jobs
