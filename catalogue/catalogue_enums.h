#pragma once
// The enumerations that catalogue records store by number. The numbers are part of the stored
// files and of the web console's queries: never renumber them.
#include <cstdint>

namespace catalogue {

enum class BackupRestoreStatus : int32_t {
  Pending = 0,
  Processing = 5,
  Success = 10,
  FinishedWithErrors = 15,
  Failed = 20,
  Cancelled = 25,
};

enum class RestoreStatus : int32_t {
  Pending = 0,
  Suceeded = 10,
  Failed = 20,
};

enum class SystemUserRole : int32_t {
  SystemAdmin = 99,
  DomainAdmin = 90,
  DomainOperator = 80,
};

// What a backup history detail row is about.
enum class BackupRelatedType : int32_t {
  User = 1,
  TeamDrive = 2,
};

}  // namespace catalogue
