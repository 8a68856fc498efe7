#pragma once
// Runs in place of the job engine until it is built: makes the one OptionHelper, loads the
// settings (a failure is fatal), sizes the backup bulkhead and then waits for the stop request.
#include "host/background_service.h"

namespace host {

class StandInScheduleManager : public BackgroundJobEngine {
 public:
  void ExecuteAsync(std::stop_token stop) override;
};

}  // namespace host
