#pragma once
// The backup storage as files and folders on an SMB share: container = a folder under the
// configured share folder, "/" in blob names = sub-folders. Every operation runs on a share
// connection of its own: an idle one the instance keeps from an earlier operation, else a new
// one, so calls on one instance overlap (as many connections as calls at once). Uploads write a
// temporary file beside the target; a replaced blob is renamed aside, the temporary renamed into
// place, and only then the old one deleted, so a failed upload leaves the old blob whole and a
// killed one leaves it under its own name or beside it as "<name>.<id>.old". A blob stream is a
// copy in a local temporary file that vanishes when the caller closes it; a file download goes
// straight into its target's temporary. Names are checked before any I/O. Every failure but a
// cancellation is a StorageException.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/storage_options.h"
#include "storage/i_storage_provider.h"

namespace storage {

class SmbShareClient;

class SMBStorageProvider : public IStorageProvider {
 public:
  // Normalises options->Node in place (no leading "\\", one trailing "\"); does not connect.
  // No options: ArgumentNullError "options"; no Node: StorageException GenericException.
  explicit SMBStorageProvider(host::SMBProviderOptions* options);
  ~SMBStorageProvider() override;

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
  void DeleteBlobAsync(const std::string& container_name, const std::string& blob_name) override;
  // (-1, -1) without touching the share.
  std::pair<int64_t, int64_t> GetFreeSpaceInformationAsync(
      const std::string& container_name) override;
  // The temporary files (UploadTemporaryName ".tmp") below the prefix's folder, aged by their
  // last write; a blob moved aside (".old") goes back into place when its name is free, and
  // is deleted when the blob is there.
  int64_t DeleteUploadLeftoversAsync(const std::string& container_name, const std::string& prefix,
                                     std::optional<std::chrono::seconds> older_than = std::nullopt,
                                     std::stop_token stop = {}) override;
  void Dispose() override;

  // Always the not-supported error: SMB keeps no blob properties.
  void UpdateBlobPropertiesAsync(const std::string& container_name, const std::string& blob_name,
                                 const BlobProperties& properties);

  // Blank: InvalidName "Invalid <param>."; ":", a leading "\", a NUL or a climb above the
  // folder it is relative to: GenericException "Path traversal detected in <param>.".
  static void ValidateRelativePath(const std::optional<std::string>& name,
                                   const std::string& param);
  static std::string ToSmbPath(const std::optional<std::string>& name);
  static std::string ToBlobName(const std::optional<std::string>& name);
  // The error text without the client's leading "[tag] ".
  static std::string GetErrorMsg(const std::optional<std::string>& text);

 private:
  class Lease;
  std::unique_ptr<SmbShareClient> Connect();
  // The blob's bytes into out, on a connection of its own; share failures as StorageException.
  void CopyBlob(const std::string& container_name, const std::string& blob_name, Stream& out,
                std::stop_token stop);
  void Validate(const std::string& container_name, const std::string& blob_name);

  host::SMBProviderOptions* options_;
  struct Connection;
  std::mutex mutex_;  // guards idle_
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace storage
