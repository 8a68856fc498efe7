#pragma once
// The one interface over every kind of backup storage. A blob is addressed by a container
// name (callers pass "rarozurid") and a relative blob name with "/" separators. All calls
// block; they are meant for worker threads and may overlap on one instance. Failures are
// StorageException, except cancellation (host::OperationCanceledException) and the argument
// and not-supported errors each provider lists. A provider is made per use and disposed by
// its owner (Dispose or destruction).
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "storage/blob_properties.h"
#include "storage/stream.h"

namespace storage {

class IStorageProvider {
 public:
  virtual ~IStorageProvider() = default;

  // Stores the file's whole content, replacing an existing blob. True when stored.
  virtual bool SaveBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                                 const std::string& file_path, std::stop_token stop = {}) = 0;
  // Writes the blob into the local file, which ends up complete or untouched. True when written.
  virtual bool GetBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                                const std::string& file_path, std::stop_token stop = {}) = 0;
  // Stores what source yields from its position on, replacing an existing blob. properties may
  // be null. With close_source the provider closes source once the transfer was attempted.
  // length: the caller's knowledge of the byte count, for sources that cannot seek.
  virtual void SaveBlobStreamAsync(const std::string& container_name, const std::string& blob_name,
                                   Stream* source, const BlobProperties* properties,
                                   bool close_source, std::optional<int64_t> length = std::nullopt,
                                   std::stop_token stop = {}) = 0;
  // The saves above, except that the blob may become durable only at the next
  // SyncDeferredSavesAsync: a power cut before it may lose the blob or leave it incomplete
  // under its name, never a blob it replaces. By default the blob is durable on return.
  virtual bool SaveBlobFileDeferredAsync(const std::string& container_name,
                                         const std::string& blob_name, const std::string& file_path,
                                         std::stop_token stop = {}) {
    return SaveBlobFileAsync(container_name, blob_name, file_path, stop);
  }
  virtual void SaveBlobStreamDeferredAsync(const std::string& container_name,
                                           const std::string& blob_name, Stream* source,
                                           const BlobProperties* properties, bool close_source,
                                           std::optional<int64_t> length = std::nullopt,
                                           std::stop_token stop = {}) {
    SaveBlobStreamAsync(container_name, blob_name, source, properties, close_source, length, stop);
  }
  // Makes durable every deferred save of this provider that returned before the call; a
  // StorageException when it cannot, and then any of them may be lost. By default there is
  // nothing to do.
  virtual void SyncDeferredSavesAsync() {}
  // A stream of the blob's bytes that the caller reads and destroys.
  virtual StreamPtr GetBlobStreamAsync(const std::string& container_name,
                                       const std::string& blob_name, std::stop_token stop = {}) = 0;
  virtual BlobDescriptor GetBlobDescriptorAsync(const std::string& container_name,
                                                const std::string& blob_name) = 0;
  // False for a missing blob, never an error for one.
  virtual bool DoesBlobExistAsync(const std::string& container_name,
                                  const std::string& blob_name) = 0;
  virtual void DeleteBlobAsync(const std::string& container_name, const std::string& blob_name) = 0;
  // (total bytes, free bytes); (-1, -1) when the back end cannot tell.
  virtual std::pair<int64_t, int64_t> GetFreeSpaceInformationAsync(
      const std::string& container_name) = 0;
  // Removes what this provider's own killed or failed uploads left under the prefix (a folder:
  // blob names below prefix + "/"; "" for the whole container), when older_than is given only
  // those untouched for longer. Never a finished blob. The caller guarantees that no upload of
  // its own runs under the prefix unless older_than spares it. The number removed.
  virtual int64_t DeleteUploadLeftoversAsync(
      const std::string& container_name, const std::string& prefix,
      std::optional<std::chrono::seconds> older_than = std::nullopt, std::stop_token stop = {}) = 0;
  virtual void Dispose() = 0;
};

}  // namespace storage
