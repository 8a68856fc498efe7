#pragma once
// One stored version of a task in a user's tasks.db9: its JSON text (Data) as the backup stored it.
// Plain data; its key (task list, task id and etag run together) names the version.
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/stored_values.h"
#include "catalogue/task_display.h"

namespace catalogue {

class TaskData {
 public:
  int32_t UID = 0;        // the key; 0 until stored
  OptionalText ParentId;  // the task list of the task
  OptionalText Id;
  OptionalText Etag;
  OptionalText Data;
  DateTime BackupAt;

  // ParentId + Id + Etag without separator; absent texts count as empty.
  std::string UniqueIndexed() const;

  // The console's view of the stored task; none stands for the JSON text "{}" (no data, or data
  // that is not a task). Throws when the task's updated time does not parse.
  std::optional<TaskDisplay> ToDisplayJsonTask() const;
};

}  // namespace catalogue
