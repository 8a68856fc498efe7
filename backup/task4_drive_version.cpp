/*
 * Turns one listed Drive file into its catalogue row, giving a default to each plain field Google
 * left out and passing both date-times through one helper, so they follow the same clock rule.
 */
#include "backup/task4_drive_version.h"

#include <chrono>
#include <optional>

#include "google/google_drive_api.h"
#include "records/drive_file.h"

namespace backup {
namespace {

// Google's instant as the stored date-time with offset: the clock reading at that offset.
catalogue::DateTimeOffset DriveStoredTime(const std::optional<records::DateTimeOffset>& value) {
  if (!value)
    return {};
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  int64_t utc = docdb::DateTime::kUnixEpochTicks +
                std::chrono::duration_cast<Ticks>(value->UtcDateTime.time_since_epoch()).count();
  // The offset counts minutes and is added to the ticks: 10:00 UTC with offset 120 is kept as
  // 12:00 with offset 120, and subtracting the offset gives back the UTC instant.
  int64_t offset = value->Offset.count();
  return {docdb::DateTime(utc + offset * docdb::DateTime::kTicksPerMinute),
          static_cast<int16_t>(offset)};
}

}  // namespace

catalogue::BackupFile DriveVersionRecord(const records::DriveFile& file) {
  catalogue::BackupFile record;
  record.FileId = file.Id.value_or("");
  record.Version = file.Version.value_or(0);
  record.Name = file.Name.value_or("");
  record.MimeType = file.MimeType.value_or("");
  record.md5Checksum = file.Md5Checksum.value_or("");
  record.Owners = google::GoogleDriveApi::GetUsersString(file.Owners);
  record.Modifiedby = google::GoogleDriveApi::GetModifyUserString(file.LastModifyingUser);
  record.CreatedTime = DriveStoredTime(file.CreatedTimeDateTimeOffset());
  record.ModifiedTime = DriveStoredTime(file.ModifiedTimeDateTimeOffset());
  return record;
}

}  // namespace backup
