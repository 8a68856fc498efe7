#pragma once
// One backup run of one domain: waits for the data gate, guards disk space, opens the domain's
// catalogues, writes the run's history row, fans the tasks out and records the outcome. Made
// anew for every run by the domain's backup schedule; keeps nothing once it has ended.
#include <stop_token>
#include <string>

namespace jobs {

class RuvBackupJob {
 public:
  explicit RuvBackupJob(std::string domain);
  ~RuvBackupJob();
  // The whole run. Ends normally after a finished, failed or refused run; throws
  // host::OperationCanceledException when `stop` fires while it waits for the data gate.
  void ExecuteAsync(std::stop_token stop);

 private:
  std::string domain_;
};

}  // namespace jobs
