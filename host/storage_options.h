#pragma once
// The "Storage" section of the settings file: which backup storage is used and how to reach it.
// Plain data; the settings loader binds it and the storage providers read it. Setters keep the
// stored values inside their allowed ranges.
#include <cstdint>
#include <optional>
#include <string>

namespace host {

enum class StorageMethod : int32_t {
  Local = 0,
  SharedFolder = 10,
  AmazonS3 = 20,
  AzureStorage = 30,
  GoogleCloud = 40,
};

struct AmazonProviderOptions {
  std::string Proxy;  // never in the JSON form
  std::string AccessKey;
  std::string SecretKey;
  std::string Bucket;
  std::string ServiceUrl;
  std::string ServerSideEncryptionMethod;
  std::string ProfileName;
  bool ForcePathStyle = true;
  bool DisableChunkedUploads = false;
  bool DisableObjectAcl = false;
  int64_t ChunkedUploadThreshold = 100000000;
  int32_t Timeout = 0;
};

struct AzureProviderOptions {
  std::string Proxy;  // never in the JSON form
  std::string ConnectionString;
};

struct GoogleProviderOptions {
  std::string Proxy;  // never in the JSON form
  std::string CredentialJsonBase64;
  std::string Bucket;
  bool UseUniformBucketLevelAccess = false;
};

struct LocalProviderOptions {
  std::string BasePath;
};

struct SMBProviderOptions {
  std::string Node;
  std::string User;
  std::string Password;
};

class StorageOptions {
 public:
  std::string IndexDBPath;
  StorageMethod Method = StorageMethod::Local;
  bool IsAutoRestoreDBFromStore = false;
  bool IsCompress = true;
  std::string EncryptPassword;
  std::string TempFilePath;  // never in the JSON form
  std::optional<AmazonProviderOptions> AWSStorageOption;
  std::optional<AzureProviderOptions> AzureStorageOption;
  std::optional<GoogleProviderOptions> GoogleStorageOption;
  std::optional<SMBProviderOptions> SMBStorageOption;
  std::optional<LocalProviderOptions> LocalStorageOption;
  // The secret the service-account key file is encrypted with in the store; empty: the
  // built-in default. Changing it makes key files written before unreadable.
  std::string KeyFileSecret;

  int32_t MaxStorageSize() const { return max_storage_size_; }
  void SetMaxStorageSize(int32_t value) { max_storage_size_ = value < 20 ? 20 : value; }
  int32_t Retries() const { return retries_; }
  void SetRetries(int32_t value) {
    if (value >= 0 && value <= 3)
      retries_ = value;
  }
  int32_t WorkThreads() const { return work_threads_; }
  void SetWorkThreads(int32_t value) {
    if (value >= 1 && value <= 11)
      work_threads_ = value;
  }

 private:
  int32_t max_storage_size_ = 20;
  int32_t retries_ = 0;
  int32_t work_threads_ = 1;
};

}  // namespace host
