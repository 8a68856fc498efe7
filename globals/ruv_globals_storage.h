#pragma once
// The storage half of the process-wide state: the storage-provider factory, the storage test
// of the setup wizard and the free-space query. It sits above the storage subsystem, so it is a
// library of its own (globals) that app/ and the job engine link; the host core does not.
#include <cstdint>
#include <memory>

#include "host/option_helper.h"
#include "host/storage_options.h"
#include "storage/i_storage_provider.h"

namespace host {

struct DiskSpaceInformation {
  int64_t StorageTotal = -1;  // -1: unknown
  int64_t StorageFree = -1;
  int64_t IndexTotal = 0;
  int64_t IndexFree = 0;
};

class RuvGlobalsStorage {
 public:
  // A new provider for the options (none: the loaded "Storage" section), or null when there
  // are no options or the method's option record is missing. Cloud providers first get the
  // global proxy setting written into their options.
  static std::unique_ptr<storage::IStorageProvider> GetStorageProvider(
      StorageOptions* options = nullptr);
  // Writes and deletes a test blob; gives the provider, or throws std::runtime_error whose
  // message says what went wrong.
  static std::unique_ptr<storage::IStorageProvider> TestStorageProviderAsync(
      StorageOptions* options);
  // Space of the catalogue folder's file system and of the storage. Errors pass to the caller.
  static DiskSpaceInformation GetFreeDiskSpaceAsync();
  // Makes the loaded "Storage:KeyFileSecret" (empty: the built-in default) the secret of new
  // store-file helpers; std::invalid_argument for a malformed one, which fails the load.
  // Installed as the settings loader's listener at start-up.
  static void ApplyKeyFileSecret(const OptionHelper& options);
};

}  // namespace host
