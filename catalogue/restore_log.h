#pragma once
// The result of one restored item of a restore job.
#include <cstdint>
#include <string>

#include "catalogue/catalogue_enums.h"
#include "catalogue/stored_values.h"

namespace catalogue {

struct RestoreLog {
  int32_t UID = 0;  // the key; 0 until stored
  int32_t TID = 0;  // the restore job
  OptionalText ItemId;
  OptionalText ItemDesc;
  DateTime RestoreAt;
  RestoreStatus Status = RestoreStatus::Pending;
  OptionalText ErrorMsg;
  // Kept in memory only while a restore runs, never stored: the restorer's key of the item's
  // stored data and of its place in the target.
  std::string SourceKey;
  std::string TargetKey;
};

}  // namespace catalogue
