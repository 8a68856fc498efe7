/*
 * Keeps a count of running data jobs and one lease flag behind a single mutex. Each test and the
 * change that follows it happen under one lock, so no job can register between the clean-up's look
 * at the count and its taking of the lease.
 */
#include "jobs/ruv_data_gate.h"

#include <mutex>

#include "host/logging.h"

namespace jobs {
namespace {

struct GateState {
  std::mutex monitor;
  int32_t active = 0;
  bool leased = false;
  std::shared_ptr<spdlog::logger> logger = host::GetLogger("SysLogger");
};

// Built on first use, which the language makes thread-safe.
GateState& State() {
  static GateState state;
  return state;
}

}  // namespace

bool RuvDataGate::TryRegisterDataJob(const std::string& name) {
  GateState& s = State();
  std::lock_guard lock(s.monitor);
  if (s.leased)
    return false;
  ++s.active;
  s.logger->debug("[DataGate] Registered data job (" + name +
                  "), active = " + std::to_string(s.active));
  return true;
}

void RuvDataGate::UnregisterDataJob(const std::string& name) {
  GateState& s = State();
  std::lock_guard lock(s.monitor);
  // Below 0, the next job would bring the count back to 0 and the lease could be taken beside it.
  if (s.active > 0)
    --s.active;
  s.logger->debug("[DataGate] Unregistered data job (" + name +
                  "), active = " + std::to_string(s.active));
}

bool RuvDataGate::TryAcquireCleanupLease() {
  GateState& s = State();
  std::lock_guard lock(s.monitor);
  if (s.leased || s.active > 0)
    return false;
  s.leased = true;
  s.logger->debug("[DataGate] Cleanup lease acquired");
  return true;
}

void RuvDataGate::ReleaseCleanupLease() {
  GateState& s = State();
  std::lock_guard lock(s.monitor);
  s.leased = false;
  s.logger->debug("[DataGate] Cleanup lease released");
}

int32_t RuvDataGate::ActiveDataJobs() {
  GateState& s = State();
  std::lock_guard lock(s.monitor);
  return s.active;
}

}  // namespace jobs
