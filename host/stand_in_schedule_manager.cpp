/*
 * Publishes the options object before loading settings into it, then waits on a condition that is
 * never true, so only the stop token ends it.
 */
#include "host/stand_in_schedule_manager.h"

#include <condition_variable>
#include <mutex>

#include "host/ruv_globals.h"

namespace host {

void StandInScheduleManager::ExecuteAsync(std::stop_token stop) {
  auto options = std::make_shared<OptionHelper>();
  RuvGlobals::Options = options;
  options->LoadSettings();
  RuvGlobals::UpdateMaxBackupThreads();
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  stopped.wait(lock, stop, [] { return false; });
}

}  // namespace host
