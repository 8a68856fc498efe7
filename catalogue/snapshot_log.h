#pragma once
// One entry of a snapshot log: SnapshotLog in a user application's snapshots.db9,
// TeamSnapshotLog (the same members) in a shared drive's. The entry's own id is assigned on
// insert; SnapshotId names the run's snapshot. Plain data.
#include <cstdint>

namespace catalogue {

class SnapshotLog {
 public:
  int32_t SID = 0;  // the key; 0 until stored
  int32_t SnapshotId = 0;
};

class TeamSnapshotLog {
 public:
  int32_t SID = 0;  // the key; 0 until stored
  int32_t SnapshotId = 0;
};

}  // namespace catalogue
