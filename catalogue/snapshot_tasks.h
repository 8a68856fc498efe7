#pragma once
// A task of a task snapshot: an event-shaped snapshot entry (its key made the same way) with the
// task's status, which is stored before the other members.
#include "catalogue/snapshot_calendar_event.h"
#include "catalogue/stored_values.h"

namespace catalogue {

class SnapshotTasks : public SnapshotCalendarEvent {
 public:
  OptionalText status;
};

}  // namespace catalogue
