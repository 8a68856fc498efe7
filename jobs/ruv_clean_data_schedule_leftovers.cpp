// The clean-up's pass over a domain's storage folder for what killed uploads left. Only those
// untouched for a day go: an upload of a running task writes its temporary all along.
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "globals/ruv_globals_storage.h"
#include "host/ruv_globals.h"
#include "jobs/ruv_clean_data_schedule.h"
#include "storage/i_storage_provider.h"

namespace jobs {

void RuvCleanDataSchedule::DeleteUploadLeftovers(const std::string& domain) {
  try {
    std::unique_ptr<storage::IStorageProvider> storage =
        host::RuvGlobalsStorage::GetStorageProvider();
    if (!storage)
      throw std::runtime_error("Failed to initialize storage provider");
    const int64_t removed = storage->DeleteUploadLeftoversAsync(
        host::RuvGlobals::StorageContainerName, domain, kUploadLeftoverAge);
    storage->Dispose();
    if (removed > 0)
      LogInfo(fmt::format("  Leftovers of interrupted uploads removed: {}", removed));
  } catch (const std::exception& e) {
    // They take space only; the next night tries again.
    LogWarn("Failed to remove leftovers of interrupted uploads of domain " + domain + ": " +
            e.what());
  }
}

}  // namespace jobs
