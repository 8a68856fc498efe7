#pragma once
// The backup storage as objects of one Cloud Storage bucket, through the JSON API with a
// service account. Object name = normalised container + "/" + normalised blob name. Uploads
// of one chunk go up in one request, larger ones through a resumable session in 8 MiB chunks;
// either way the object appears only when complete, so a failed or killed upload leaves the
// previous object. Properties and the predefined ACL follow in a second request; under
// uniform bucket-level access no ACL is sent and public objects are refused. Downloads for
// GetBlobStreamAsync land in a temporary file that vanishes when closed. Storage traffic is
// throttled; token requests are not. No locks.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/http_client.h"
#include "host/storage_options.h"
#include "storage/Google/service_account_token_source.h"
#include "storage/i_storage_provider.h"
#include "storage/storage_error.h"

namespace storage {

// A failed answer of the JSON API: its HTTP status and message.
class GoogleApiError : public std::runtime_error {
 public:
  GoogleApiError(long status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  long Status() const { return status_; }

 private:
  long status_;
};

class GoogleStorageProvider : public IStorageProvider {
 public:
  // No options: ArgumentNullError; no credential: InvalidCredentials "Credential Json file
  // must be specified"; Base64 and key-file errors (an unaccepted token_uri included) pass
  // unchanged. A token endpoint that refuses the key gives InvalidCredentials; one that fails
  // otherwise, or cannot be reached, GenericException.
  explicit GoogleStorageProvider(const host::GoogleProviderOptions* options);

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
  // None to remove: an unfinished resumable session is no object, no reader sees it, the JSON
  // API cannot list it, and it lapses a week after it was opened.
  int64_t DeleteUploadLeftoversAsync(const std::string&, const std::string&,
                                     std::optional<std::chrono::seconds> = std::nullopt,
                                     std::stop_token = {}) override {
    return 0;
  }
  void Dispose() override { http_.reset(); }

  void UpdateBlobPropertiesAsync(const std::string& container_name, const std::string& blob_name,
                                 const BlobProperties* properties);

  static std::string NormalizeContainerName(const std::string& name);
  static std::string NormalizeBlobName(const std::string& name);
  static std::string ObjectName(const std::string& container_name, const std::string& blob_name);
  // 400 InvalidName, 401 InvalidCredentials, 403 InvalidAccess, 404 NotFound, else generic.
  static StorageErrorCode MapErrorCode(long status);
  // From an object resource (JSON text); none when its name does not split in two.
  static std::optional<BlobDescriptor> TryGetBlobDescriptor(const std::string& object_json);

  // The Cloud Storage endpoint (Google's by default); for installations and tests that reach
  // a compatible endpoint instead.
  static void SetServiceRoot(const std::string& url);
  static std::string ServiceRoot();
  // The token endpoints a key file may name (Google's by default), compared exactly; a key
  // file naming another is refused before anything is sent.
  static void SetAcceptedTokenUris(std::vector<std::string> uris);
  static std::vector<std::string> AcceptedTokenUris();

  static constexpr int64_t kChunk = 8 << 20;  // a multiple of 256 KiB

 private:
  host::HttpResponse Send(host::HttpRequest request, const host::HttpBodySink& sink = {},
                          std::stop_token stop = {});
  void Download(const std::string& object, Stream& out, std::stop_token stop);

  std::unique_ptr<ServiceAccountTokenSource> tokens_;
  std::unique_ptr<host::HttpClient> http_;
  std::string bucket_;
  bool uniform_;
};

}  // namespace storage
