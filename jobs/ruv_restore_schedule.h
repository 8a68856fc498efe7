#pragma once
// The restore queue of one domain: runs the queued restore requests one at a time, oldest
// first, each as the restore job EngineServices::create_restore_job makes. A worker thread of
// its own checks the queue every 500 ms on the engine clock. Stop cancels the job in progress
// and marks the requests still waiting as cancelled in the domain's restore catalogue.
//
// The job loop calls one operation at a time. The worker survives every error of a request or
// of its own iteration; only Stop (or destruction) ends it. Each job gets a token that is not
// cancelled yet. Destruction ends the worker's waiting without waiting for it: a job still in
// progress (only after a failed Stop) runs to its end on the worker, which keeps what it uses.
#include <memory>
#include <string>

#include "jobs/i_ruv_schedule.h"
#include "jobs/schedule_parameter.h"

namespace jobs {

class RuvRestoreSchedule : public IRuvSchedule {
 public:
  explicit RuvRestoreSchedule(ScheduleParameter parameter);
  ~RuvRestoreSchedule() override;
  RuvRestoreSchedule(const RuvRestoreSchedule&) = delete;
  RuvRestoreSchedule& operator=(const RuvRestoreSchedule&) = delete;

  // Starts the worker once; false when the command names no domain.
  bool Start() override;
  // Stops the worker, cancels the job in progress (at most 30 s each) and marks every waiting
  // request cancelled (status 25) in the restore catalogue; a request whose row is gone is
  // logged and dropped. False when a wait ran out or the catalogue does not open; the waiting
  // requests then stay queued.
  bool Stop() override;
  // Cancels the job in progress and waits at most 30 s for its end; false when none runs or
  // it did not end in time. The waiting requests stay queued.
  bool Cancel() override;
  // Queues the request the JSON text of a RestoreJobDomain gives; false for "null" or text
  // that does not read (logged).
  bool RunImmediately(const std::string& text) override;
  // Throws std::logic_error: a restore queue has no schedule to change.
  bool SetScheduling(const std::string& text) override;

 private:
  struct Core;
  bool CancelRunningJobAsync();
  bool MarkWaitingRequestsCancelled();

  std::shared_ptr<Core> core_;
};

}  // namespace jobs
