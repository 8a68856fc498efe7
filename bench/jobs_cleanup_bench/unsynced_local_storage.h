#pragma once
// The local storage provider with writes that skip what makes them safe: no temporary file, no
// sync, no rename. Only for writing a benchmark's fixture, which a crash may lose whole; every
// other call, and the layout on disk, are the provider's own.
#include "storage/Local/local_storage_provider.h"

namespace jobs_cleanup_bench {

class UnsyncedLocalStorage : public storage::LocalStorageProvider {
 public:
  using LocalStorageProvider::LocalStorageProvider;

  bool SaveBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                         const std::string& file_path, std::stop_token stop = {}) override;
  // Properties are not supported: the fixture writes none.
  void SaveBlobStreamAsync(const std::string& container_name, const std::string& blob_name,
                           storage::Stream* source, const storage::BlobProperties* properties,
                           bool close_source, std::optional<int64_t> length = std::nullopt,
                           std::stop_token stop = {}) override;
};

}  // namespace jobs_cleanup_bench
