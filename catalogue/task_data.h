#pragma once
// One stored version of a task in a user's tasks.db9: its JSON text (Data) as the backup stored it.
// Plain data.
#include <cstdint>

#include "catalogue/stored_values.h"

namespace catalogue {

class TaskData {
 public:
  int32_t UID = 0;        // the key; 0 until stored
  OptionalText ParentId;  // the task list of the task
  OptionalText Id;
  OptionalText Etag;
  OptionalText Data;
  DateTime BackupAt;
};

}  // namespace catalogue
