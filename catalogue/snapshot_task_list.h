#pragma once
// A task list of a task snapshot. Plain data.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

class SnapshotTaskList {
 public:
  int32_t UID = 0;  // the key; 0 until stored
  OptionalText Id;
  OptionalText Summary;
  DateTime Updated;
};

}  // namespace catalogue
