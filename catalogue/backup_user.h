#pragma once
// One directory user of a domain with its backup flag and storage usage. The three totals are
// computed from the usage; they are stored for the console's queries and never read back.
#include <cstdint>
#include <string>

#include "catalogue/backup_user_usage.h"
#include "catalogue/stored_values.h"

namespace catalogue {

struct BackupUser : BackupUserUsage {
  int32_t UID = 0;                      // the key; 0 until stored
  OptionalText UserID = std::string();  // the directory's user id
  OptionalText PrimaryEmail = std::string();
  OptionalText FullName = std::string();
  OptionalText OrgPath = std::string();
  OptionalText Photo = std::string();
  bool IsAdmin = false;
  bool IsSuspended = false;
  bool IsDeleted = false;
  bool IsBackup = false;
  DateTimeOffset LastLoginTime;

  int64_t TotalUsed() const { return TotalFileUsed() + TotalDBUsed(); }
};

}  // namespace catalogue
