#pragma once
// The backup storage in one bucket of S3-compatible object storage. The key of a blob is
// container + "/" + blob name (the blob name alone for a blank container). Known lengths at
// or above min(ChunkedUploadThreshold, 5 GB) and sources of unknown length that outgrow one
// part go up as multipart uploads; the rest as one PUT. Either way an object becomes visible
// only whole, so a failed or killed upload leaves the previous object as it was. All traffic
// runs over the host's throttled HTTP client. No locks; calls may overlap.
#include <memory>
#include <optional>
#include <string>

#include "host/storage_options.h"
#include "storage/Amazon/s3_client.h"
#include "storage/i_storage_provider.h"
#include "storage/storage_error.h"

namespace storage {

class AmazonStorageExtensions {
 public:
  // By the S3 error code: see the table in the source.
  static StorageException ToStorageException(const S3Error& error);
  // Every entry under "x-amz-meta-" + key unless the key has the prefix (any case).
  static void AddMetadata(host::HttpHeaders& headers, const BlobMetadata* metadata);
  // The answer's user metadata with the prefix removed.
  static BlobMetadata ToMetadata(const host::HttpResponse& answer);
};

class AmazonStorageProvider : public IStorageProvider {
 public:
  // Fails with the proxy's format error or the missing-profile error; nothing is sent.
  explicit AmazonStorageProvider(const host::AmazonProviderOptions& options);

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
  std::pair<int64_t, int64_t> GetFreeSpaceInformationAsync(const std::string&) override {
    return {-1, -1};
  }
  // Aborts the unfinished multipart uploads whose keys lie below the prefix, aged by their
  // initiation; a service that cannot list them (NotImplemented) has none to remove.
  int64_t DeleteUploadLeftoversAsync(const std::string& container_name, const std::string& prefix,
                                     std::optional<std::chrono::seconds> older_than = std::nullopt,
                                     std::stop_token stop = {}) override;
  void Dispose() override { client_.reset(); }

  static std::string ObjectKey(const std::string& container_name, const std::string& blob_name);
  static S3Credentials ReadAwsCredentials(const host::AmazonProviderOptions& options);
  // "public-read", "private" or none; public with object ACLs off is not supported.
  std::optional<std::string> GetCannedACL(const BlobProperties* properties) const;
  static bool IsNotFound(const S3Error& error);

  // Watches the part boundaries of multipart uploads (tests).
  std::function<void(int, int64_t)> on_part;

 private:
  const S3Client& Client() const;
  host::HttpHeaders UploadHeaders(const BlobProperties* properties) const;

  std::unique_ptr<S3Client> client_;
  std::string sse_;
  int64_t multipart_threshold_;
  bool disable_chunked_uploads_;
  bool disable_object_acl_;
};

}  // namespace storage
