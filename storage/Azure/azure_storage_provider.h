#pragma once
// The backup storage in an Azure Blob Storage account: a container (name lowered) per storage
// container, created private on first upload; "/" in blob names are plain characters
// (virtual folders). Backup containers are never made public: a public upload is refused
// before any request. A blob becomes visible only whole (one Put Blob, or blocks committed
// by one Put Block List), so a failed or killed upload leaves the old blob. Free space comes
// from the container metadata "ms-total-space" and "ms-used-space" when an administrator set
// them. All traffic runs over the host's throttled HTTP client. Calls may overlap.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "host/storage_options.h"
#include "storage/Azure/azure_blob_client.h"
#include "storage/i_storage_provider.h"
#include "storage/storage_error.h"

namespace storage {

class AzureStorageProvider : public IStorageProvider {
 public:
  // The proxy's format error and connection-string errors pass unchanged.
  explicit AzureStorageProvider(const host::AzureProviderOptions& options);

  bool SaveBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                         const std::string& file_path, std::stop_token stop = {}) override;
  bool GetBlobFileAsync(const std::string& container_name, const std::string& blob_name,
                        const std::string& file_path, std::stop_token stop = {}) override;
  void SaveBlobStreamAsync(const std::string& container_name, const std::string& blob_name,
                           Stream* source, const BlobProperties* properties, bool close_source,
                           std::optional<int64_t> length = std::nullopt,
                           std::stop_token stop = {}) override;
  StreamPtr GetBlobStreamAsync(const std::string& container_name, const std::string& blob_name,
                               std::stop_token stop = {}) override;
  BlobDescriptor GetBlobDescriptorAsync(const std::string& container_name,
                                        const std::string& blob_name) override;
  bool DoesBlobExistAsync(const std::string& container_name, const std::string& blob_name) override;
  // A missing blob is no error.
  void DeleteBlobAsync(const std::string& container_name, const std::string& blob_name) override;
  // Never fails; (-1, -1) unless the container metadata tells.
  std::pair<int64_t, int64_t> GetFreeSpaceInformationAsync(
      const std::string& container_name) override;
  // Removes the blobs under the prefix that hold uncommitted blocks only (a killed upload of
  // blocks), aged by their last modification. A committed blob's uncommitted blocks are no
  // blob of their own: its next commit discards them, the service after a week.
  int64_t DeleteUploadLeftoversAsync(const std::string& container_name, const std::string& prefix,
                                     std::optional<std::chrono::seconds> older_than = std::nullopt,
                                     std::stop_token stop = {}) override;
  void Dispose() override { client_.reset(); }

  // 403 -> InvalidCredentials, 404 -> NotFound, other statuses -> GenericException.
  static StorageException Convert(const AzureRequestFailed& error);
  // Block size for a blob of that length (or of unknown length at that block number).
  static int64_t BlockSize(std::optional<int64_t> length, int block_number);

  const AzureBlobClient& Client() const;

 private:
  bool KnowsContainer(const std::string& container);

  std::unique_ptr<AzureBlobClient> client_;
  // Containers this instance made or found: only its first upload to one asks for it.
  std::mutex containers_lock_;
  std::set<std::string> containers_;
};

}  // namespace storage
