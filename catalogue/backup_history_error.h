#pragma once
// One error met by a backup run.
#include <cstdint>
#include <string>

#include "catalogue/stored_values.h"

namespace catalogue {

struct BackupHistoryError {
  int32_t UID = 0;  // the key; 0 until stored
  DateTime CreatedAt;
  int32_t BID = 0;  // the run
  OptionalText UserID = std::string();
  OptionalText UserType = std::string();
  OptionalText UserEmail = std::string();
  OptionalText AppName = std::string();
  OptionalText Message = std::string();
};

}  // namespace catalogue
