#pragma once
// The one hosted background service: runs the job engine until the host stops it. A fatal
// error of the engine is logged and sets the process exit status to 1; a cancellation after
// the stop request is no error.
#include <atomic>
#include <stop_token>

#include "host/background_service.h"

namespace host {

class RuvService {
 public:
  explicit RuvService(ProgramServices services);
  ~RuvService();
  // Returns normally after a stop request; rethrows a fatal error after logging it.
  void ExecuteAsync(std::stop_token stopping);
  int ExitStatus() const { return exit_status_; }

 private:
  ProgramServices services_;
  std::atomic<int> exit_status_{0};
};

}  // namespace host
