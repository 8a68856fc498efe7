#include "globals/ruv_globals_storage.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/date_time.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "storage/Amazon/amazon_storage_provider.h"
#include "storage/Azure/azure_storage_provider.h"
#include "storage/Google/google_storage_provider.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/SMB/smb_storage_provider.h"
#include "storage/Store/mirt_file_helper.h"
#include "storage/memory_stream.h"
#include "storage/storage_error.h"

namespace host {
namespace {

// The global proxy replaces the provider's own, also when it is empty.
void ApplyGlobalProxy(std::string& provider_proxy) {
  if (RuvGlobals::Options && RuvGlobals::Options->AppOption()) {
    provider_proxy = RuvGlobals::Options->AppOption()->Proxy.value_or("");
  }
}

}  // namespace

std::unique_ptr<storage::IStorageProvider> RuvGlobalsStorage::GetStorageProvider(
    StorageOptions* options) {
  if (options == nullptr && RuvGlobals::Options)
    options = RuvGlobals::Options->StorageOption().get();
  if (options == nullptr)
    return nullptr;
  switch (options->Method) {
    case StorageMethod::Local:
      if (!options->LocalStorageOption)
        return nullptr;
      return std::make_unique<storage::LocalStorageProvider>(&*options->LocalStorageOption);
    case StorageMethod::SharedFolder:
      if (!options->SMBStorageOption)
        return nullptr;
      return std::make_unique<storage::SMBStorageProvider>(&*options->SMBStorageOption);
    case StorageMethod::AmazonS3:
      if (!options->AWSStorageOption)
        return nullptr;
      ApplyGlobalProxy(options->AWSStorageOption->Proxy);
      return std::make_unique<storage::AmazonStorageProvider>(*options->AWSStorageOption);
    case StorageMethod::AzureStorage:
      if (!options->AzureStorageOption)
        return nullptr;
      ApplyGlobalProxy(options->AzureStorageOption->Proxy);
      return std::make_unique<storage::AzureStorageProvider>(*options->AzureStorageOption);
    case StorageMethod::GoogleCloud:
      if (!options->GoogleStorageOption)
        return nullptr;
      ApplyGlobalProxy(options->GoogleStorageOption->Proxy);
      return std::make_unique<storage::GoogleStorageProvider>(&*options->GoogleStorageOption);
  }
  return nullptr;
}

std::unique_ptr<storage::IStorageProvider> RuvGlobalsStorage::TestStorageProviderAsync(
    StorageOptions* options) {
  if (options == nullptr)
    throw std::runtime_error("Mising storage paramater!");
  std::string reason;
  try {
    auto provider = GetStorageProvider(options);
    if (!provider)
      throw std::runtime_error("No storage provider for these settings.");
    storage::MemoryStream content("Qim Backup Test File");
    std::string blob(RuvGlobals::TestBlobPrefix);
    blob.append("_")
        .append(std::to_string(RuvUtilities::ToUnixTimestamp(DateTime::Now())))
        .append(".txt");
    provider->SaveBlobStreamAsync(RuvGlobals::StorageContainerName, blob, &content, nullptr, true);
    provider->DeleteBlobAsync(RuvGlobals::StorageContainerName, blob);
    return provider;
  } catch (const storage::StorageException& e) {
    reason = e.ErrorCode() == storage::StorageErrorCode::GenericException && e.ProviderMessage()
                 ? *e.ProviderMessage()
                 : e.what();
  } catch (const std::exception& e) {
    reason = e.what();
  }
  throw std::runtime_error(reason);
}

DiskSpaceInformation RuvGlobalsStorage::GetFreeDiskSpaceAsync() {
  DiskSpaceInformation info;
  if (!RuvGlobals::Options || !RuvGlobals::Options->StorageOption()) {
    throw std::runtime_error("The settings are not loaded.");
  }
  const std::string& index = RuvGlobals::Options->StorageOption()->IndexDBPath;
  struct statvfs fs {};
  if (::statvfs(index.c_str(), &fs) != 0) {
    throw std::runtime_error("Cannot measure the catalogue folder '" + index +
                             "': " + std::strerror(errno));
  }
  info.IndexTotal = static_cast<int64_t>(fs.f_blocks) * static_cast<int64_t>(fs.f_frsize);
  info.IndexFree = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  auto provider = GetStorageProvider();
  if (!provider)
    throw std::runtime_error("No storage provider for the settings.");
  auto [total, free] = provider->GetFreeSpaceInformationAsync(RuvGlobals::StorageContainerName);
  provider->Dispose();
  info.StorageTotal = total;
  info.StorageFree = free;
  return info;
}

void RuvGlobalsStorage::ApplyKeyFileSecret(const OptionHelper& options) {
  std::shared_ptr<StorageOptions> storage = options.StorageOption();
  storage::MirtFileHelper::ConfigureSharedSecret(storage ? storage->KeyFileSecret : "");
}

}  // namespace host
