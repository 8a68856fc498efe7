#pragma once
// One shared drive of a domain with its backup flag, and the storage its backups take (bytes of
// catalogue files and of data objects).
#include <cstdint>
#include <string>

#include "catalogue/stored_values.h"

namespace catalogue {

struct BackupSharedDriveUsage {
  int64_t TotalUsed = 0;
  int64_t DBUsed = 0;
  int64_t FileUsed = 0;
  DateTime LastBackup;  // the smallest date-time until a backup ran
};

struct BackupSharedDrive : BackupSharedDriveUsage {
  int32_t UTID = 0;  // the key; 0 until stored
  OptionalText TeamDriveId = std::string();
  OptionalText TeamDriveName = std::string();
  DateTimeOffset CreatedTime;
  OptionalText BgImageLink = std::string();
  bool IsBackup = false;   // selected for backup
  bool IsDeleted = false;  // gone from Google
};

}  // namespace catalogue
