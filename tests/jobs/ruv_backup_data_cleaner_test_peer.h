#pragma once
// Hands a cleaner, before its run, the storage a test wraps (faults, counted calls). One
// definition for every test file, since the test sources are compiled in unity batches.
#include <memory>
#include <utility>

#include "jobs/ruv_backup_data_cleaner.h"
#include "storage/i_storage_provider.h"

namespace jobs {

class RuvBackupDataCleanerTestPeer {
 public:
  static void UseStorage(RuvBackupDataCleaner& cleaner,
                         std::shared_ptr<storage::IStorageProvider> storage) {
    cleaner.storage_ = std::move(storage);
  }
};

}  // namespace jobs
