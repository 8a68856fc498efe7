/*
 * Turns the process-wide settings into the folder and password that history reads use, and the
 * engine's clock into local time.
 */
#include "web/api/history_catalogue.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "jobs/engine_clock.h"

namespace web {

HistoryCatalogue HistoryCatalogue::Current() {
  // Holding both pointers in locals keeps the objects alive until the two fields are copied.
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  std::shared_ptr<host::StorageOptions> storage = options ? options->StorageOption() : nullptr;
  if (!storage)
    throw std::logic_error("The storage settings are not loaded");
  return {storage->IndexDBPath, storage->EncryptPassword};
}

host::DateTime HistoryCatalogue::Now() {
  return host::DateTime::FromInstant(
      std::chrono::time_point_cast<host::DateTime::Ticks>(jobs::EngineClock::Now()),
      host::LocalTimeZone());
}

}  // namespace web
