#pragma once
// The process-wide command queue of the job engine: any thread pushes, the one job loop takes
// in queue order. The signal counts queued commands; a wait for it ends at once on stop.
#include <optional>
#include <stop_token>

#include "jobs/schedule_parameter.h"

namespace jobs {

class CommandQueue {
 public:
  // An empty domain becomes " - "; appends, releases the signal once and logs at Debug.
  static void PushNewJob(ScheduleParameter job);
  // Takes one count of the signal; false when `stop` ended the wait first.
  static bool WaitSignal(std::stop_token stop);
  // Gives one count back.
  static void ReleaseSignal();
  // The oldest command, or none when the queue is empty.
  static std::optional<ScheduleParameter> TryTake();
  // Drops every command and count (tests and a new engine in the same process).
  static void Clear();
};

}  // namespace jobs
