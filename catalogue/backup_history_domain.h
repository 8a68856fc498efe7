#pragma once
// One backup run of a domain. Counts are items, sizes bytes, Duration whole seconds; UserCount
// and TeamDriveCount are those started, the Done counts those finished.
#include <cstdint>
#include <string>

#include "catalogue/catalogue_enums.h"
#include "catalogue/stored_values.h"

namespace catalogue {

struct BackupHistoryDomain {
  int32_t BID = 0;  // the run number; 0 until stored
  DateTime StartAt;
  int32_t UserCount = 0;
  int32_t DoneUserCount = 0;
  int32_t TeamDriveCount = 0;
  int32_t DoneTeamDriveCount = 0;
  int32_t TeamDriveFileCount = 0;
  int64_t TeamDriveTotalSize = 0;
  int32_t DriveFileCount = 0;
  int64_t DriveTotalSize = 0;
  int32_t MailCount = 0;
  int64_t MailTotalSize = 0;
  int32_t CalendarCount = 0;
  int64_t CalendarTotalSize = 0;
  int32_t TaskCount = 0;
  int64_t TaskTotalSize = 0;
  int32_t ContactCount = 0;
  int64_t ContactTotalSize = 0;
  int32_t TotalCount = 0;
  int64_t TotalSize = 0;
  int32_t ErrorCount = 0;
  int32_t Duration = 0;
  BackupRestoreStatus Status = BackupRestoreStatus::Pending;
  OptionalText StatusMsg = std::string("Pending");
};

}  // namespace catalogue
