#pragma once
// A user's access to a shared drive.
#include <cstdint>
#include <string>

#include "catalogue/stored_values.h"

namespace catalogue {

struct BackupUserSharedDrive {
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText TeamDriveId = std::string();
  OptionalText UserID = std::string();
  bool IsEditAble = true;
};

}  // namespace catalogue
