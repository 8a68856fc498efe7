#pragma once
// One organisational unit of a domain with its automatic-backup flag.
#include <cstdint>
#include <string>

#include "catalogue/stored_values.h"

namespace catalogue {

struct BackupUserOrgUnit {
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText OrgName;
  OptionalText Description = std::string();
  OptionalText OrgPath;
  OptionalText ParentOrgPath = std::string();
  bool IsAutoBackup = false;
};

}  // namespace catalogue
