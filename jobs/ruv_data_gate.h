#pragma once
// Keeps the jobs that write a domain's data (backup runs, restore jobs) and the nightly
// clean-up apart: any number of data jobs together, or the clean-up alone. Process-wide, never
// blocks, keeps nothing across restarts. Callers pair every successful register with one
// unregister, and every acquired lease with one release, on every path.
#include <cstdint>
#include <string>

namespace jobs {

class RuvDataGate {
 public:
  // False while the clean-up lease is held; otherwise counts the job in.
  static bool TryRegisterDataJob(const std::string& name);
  // Counts one job out; never below 0.
  static void UnregisterDataJob(const std::string& name);
  // False while the lease is held or a data job runs.
  static bool TryAcquireCleanupLease();
  static void ReleaseCleanupLease();
  static int32_t ActiveDataJobs();
};

}  // namespace jobs
