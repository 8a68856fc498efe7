#pragma once
// The payloads of the backup and restore histories, and the restore request that the restore
// routes read and echo back. The history rows are display text the server made; records are
// written only, members in order, a null member left out. RestoreFormData is also read: keys in
// any case, "snapshotid" only from a JSON number, "groups" and "items" only arrays of strings.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/payload/page_data.h"

namespace web {

struct BackupHistoryItem {
  int32_t bid = 0;
  std::optional<std::string> usercount;
  std::optional<std::string> status;
  std::optional<std::string> icon;
  std::optional<std::string> startAt;
  std::optional<std::string> duration;
  std::optional<std::string> errorcount;
  std::optional<std::string> calendars;
  std::optional<std::string> tasks;
  std::optional<std::string> contacts;
  std::optional<std::string> gmail;
  std::optional<std::string> drives;
  std::optional<std::string> totals;
  std::optional<std::string> errmsg;
};

struct BackupHistoryPayload {
  std::shared_ptr<PageData> page;
  std::optional<std::vector<BackupHistoryItem>> history;
};

struct BackupDetailItem {
  std::optional<std::string> useremail;
  std::optional<std::string> status;
  std::optional<std::string> icon;
  std::optional<std::string> startAt;
  std::optional<std::string> duration;
  std::optional<std::string> errorcount;
  std::optional<std::string> calendars;
  std::optional<std::string> tasks;
  std::optional<std::string> contacts;
  std::optional<std::string> gmail;
  std::optional<std::string> drives;
  std::optional<std::string> totals;
};

struct BackupDetailsPayload {
  std::shared_ptr<PageData> page;
  std::optional<std::vector<BackupDetailItem>> history;
};

struct BackupErrorItem {
  std::optional<std::string> startAt;
  std::optional<std::string> app;
  std::optional<std::string> account;
  std::optional<std::string> message;
};

struct BackupErrorsPayload {
  std::shared_ptr<PageData> page;
  std::optional<std::vector<BackupErrorItem>> history;
};

struct RestoreHistoryItem {
  int32_t tid = 0;
  std::optional<std::string> app;
  std::optional<std::string> status;
  std::optional<std::string> summary;
  std::optional<std::string> icon;
  std::optional<std::string> error;
  std::optional<std::string> startAt;
  std::optional<std::string> duration;
  std::optional<std::string> errors;
  std::optional<std::string> items;
  std::optional<std::string> sizes;
};

struct RestoreHistoryPayload {
  std::shared_ptr<PageData> page;
  std::optional<std::vector<RestoreHistoryItem>> history;
};

struct RestoreDetailItem {
  std::optional<std::string> icon;
  std::optional<std::string> status;
  std::optional<std::string> restoreAt;
  std::optional<std::string> desc;
  std::optional<std::string> err;
};

// "Page" and "Details" begin with a capital letter, unlike the other history payloads.
struct RestoreDetailsPayload {
  std::shared_ptr<PageData> Page;
  std::optional<std::vector<RestoreDetailItem>> Details;
};

class RestoreFormData {
 public:
  std::optional<std::string> uid;
  int32_t snapshotid = 0;
  std::optional<std::string> toUser;
  std::optional<std::string> targetType;
  std::optional<std::string> summary;
  std::optional<std::vector<std::string>> groups = std::vector<std::string>();
  std::optional<std::vector<std::string>> items = std::vector<std::string>();
  std::optional<std::string> targetFolder;
};

}  // namespace web
