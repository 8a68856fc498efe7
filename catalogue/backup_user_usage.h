#pragma once
// The storage a user's backups take, per application: bytes of stored data objects (FileUsed)
// and of uploaded catalogue files (DBUsed). BackupUserUsageDelta is what one run adds to a user.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

struct BackupUserUsage {
  int64_t DriveFileUsed = 0;
  int64_t DriveDBUsed = 0;
  int64_t GmailFileUsed = 0;
  int64_t GmailDBUsed = 0;
  int64_t CalendarFileUsed = 0;
  int64_t CalendarDBUsed = 0;
  int64_t ContactFileUsed = 0;
  int64_t ContactDBUsed = 0;
  int64_t TasksFileUsed = 0;
  int64_t TasksDBUsed = 0;
  DateTime LastBackup;  // the smallest date-time until a backup ran

  int64_t TotalFileUsed() const {
    return DriveFileUsed + GmailFileUsed + CalendarFileUsed + ContactFileUsed + TasksFileUsed;
  }
  int64_t TotalDBUsed() const {
    return DriveDBUsed + GmailDBUsed + CalendarDBUsed + ContactDBUsed + TasksDBUsed;
  }
};

struct BackupUserUsageDelta : BackupUserUsage {};

}  // namespace catalogue
