#include "backup/directory_rows.h"

#include <chrono>

namespace backup {
namespace {

// Google's instant with its offset as the catalogue keeps it: the local reading and the offset;
// a user who never logged in keeps the zero date-time.
catalogue::DateTimeOffset DirectoryLoginTime(const records::DateTimeOffset& value) {
  if (value == records::DateTimeOffset{})
    return {};
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  int64_t utc = docdb::DateTime::kUnixEpochTicks +
                std::chrono::duration_cast<Ticks>(value.UtcDateTime.time_since_epoch()).count();
  int64_t local = utc + value.Offset.count() * docdb::DateTime::kTicksPerMinute;
  return {docdb::DateTime(local), static_cast<int16_t>(value.Offset.count())};
}

}  // namespace

catalogue::BackupUserOrgUnit DirectoryUnitRow(const google::DirectoryOrgUnit& unit) {
  catalogue::BackupUserOrgUnit row;
  row.OrgName = unit.OrgName;
  row.Description = unit.Description;
  row.OrgPath = unit.OrgPath;
  row.ParentOrgPath = unit.ParentOrgPath;
  row.IsAutoBackup = false;
  return row;
}

catalogue::BackupUser DirectoryUserRow(const google::DirectoryUser& user) {
  catalogue::BackupUser row;
  row.UserID = user.UserID;
  row.PrimaryEmail = user.PrimaryEmail;
  row.FullName = user.FullName;
  row.OrgPath = user.OrgPath;
  row.Photo = user.Photo;
  row.LastLoginTime = DirectoryLoginTime(user.LastLoginTime);
  row.IsSuspended = user.IsSuspended;
  row.IsAdmin = user.IsAdmin;
  return row;
}

}  // namespace backup
