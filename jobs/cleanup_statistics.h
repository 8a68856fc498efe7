#pragma once
// The figures of one clean-up run, or of one domain's part of it. Plain data; the start time is
// the engine clock's local now when the object is made.
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/stored_values.h"
#include "jobs/engine_local_time.h"

namespace jobs {

struct CleanupStatistics {
  catalogue::DateTime StartTime = EngineLocalNow();
  catalogue::DateTime EndTime;
  // EndTime minus StartTime, in ticks of 100 ns.
  int64_t DurationTicks = 0;
  int32_t DomainsProcessed = 0;  // a domain's own statistics carry 1
  int32_t RecordsDeleted = 0;    // expired restore jobs and logs included
  int32_t SnapshotFilesDeleted = 0;
  int64_t DatabaseSpaceFreed = 0;  // bytes
  int64_t StorageSpaceFreed = 0;   // bytes
  std::vector<std::string> Errors;

  // Stamps the end time and the duration.
  void Finish() {
    EndTime = EngineLocalNow();
    DurationTicks = EndTime.Ticks() - StartTime.Ticks();
  }
};

}  // namespace jobs
