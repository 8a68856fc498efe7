// The storage writes and deletions of the task base.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "backup/backuper_base.h"
#include "catalogue/db_object_base.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "storage/async_file.h"
#include "storage/i_storage_provider.h"

namespace backup {
namespace {

void UploadThrowIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested())
    throw host::OperationCanceledException();
}

}  // namespace

bool BackuperBase::RetrySave(const std::function<bool()>& save, std::stop_token stop,
                             int32_t attempts) {
  int32_t counter = 0;
  while (true) {
    UploadThrowIfStopped(stop);
    std::string message;
    try {
      if (!Storage)
        throw std::runtime_error("No storage provider");
      if (save())
        return true;
      message = "SaveBlobFileAsync returned false";
    } catch (const host::OperationCanceledException&) {
      throw;
    } catch (const std::exception& e) {
      message = e.what();
    }
    ++counter;
    if (counter >= attempts) {
      LogError(fmt::format("Save blob failed after {} attempts: {}", counter, message));
      return false;
    }
    clock_->SleepFor(std::chrono::milliseconds(counter * 500), stop);
  }
}

bool BackuperBase::SaveBlobWithRetryAsync(const std::string& container,
                                          const std::string& blob_name, const std::string& path,
                                          std::stop_token stop, int32_t attempts,
                                          Durability durability) {
  return RetrySave(
      [&] {
        return durability == Durability::Deferred
                   ? Storage->SaveBlobFileDeferredAsync(container, blob_name, path, stop)
                   : Storage->SaveBlobFileAsync(container, blob_name, path, stop);
      },
      stop, attempts);
}

bool BackuperBase::SaveBlobStreamWithRetryAsync(const std::string& container,
                                                const std::string& blob_name,
                                                storage::Stream& source, std::stop_token stop,
                                                int32_t attempts, Durability durability) {
  return RetrySave(
      [&] {
        source.Seek(0);
        if (durability == Durability::Deferred)
          Storage->SaveBlobStreamDeferredAsync(container, blob_name, &source, nullptr, false,
                                               source.Length(), stop);
        else
          Storage->SaveBlobStreamAsync(container, blob_name, &source, nullptr, false,
                                       source.Length(), stop);
        return true;
      },
      stop, attempts);
}

bool BackuperBase::MakeDeferredSavesDurable() {
  try {
    if (!Storage)
      throw std::runtime_error("No storage provider");
    Storage->SyncDeferredSavesAsync();
    return true;
  } catch (const std::exception& e) {
    LogError(std::string("Making the stored objects durable failed: ") + e.what());
    return false;
  }
}

bool BackuperBase::UploadIndexedFileAsync(const std::string& blob_name, const std::string& path,
                                          int64_t size, const std::string& name, int64_t used) {
  try {
    if (!SaveBlobWithRetryAsync(host::RuvGlobals::StorageContainerName, blob_name, path,
                                CancelToken, kSaveAttempts)) {
      PushErrorHistoryItem(name + " upload failed: " + blob_name, ErrorLevel::Task);
      return false;
    }
  } catch (const host::OperationCanceledException&) {
    throw;
  } catch (const std::exception& e) {
    PushErrorHistoryItem(name + " upload failed: " + e.what(), ErrorLevel::Task);
    return false;
  }
  catalogue::LocalIndexFile file;
  file.FilePath = blob_name;
  file.Size = size;
  file.Status = 0;
  UploadedFiles.Enqueue(std::move(file));
  DBUsed += used;
  return true;
}

bool BackuperBase::UploadDatabaseFileAsync(catalogue::DBObjectBase* file, bool upload,
                                           const std::string& name, bool full) {
  if (!upload)
    return true;
  if (file == nullptr) {
    PushErrorHistoryItem(name + " database is not initialized", ErrorLevel::Task);
    return false;
  }
  int64_t used = full ? file->ClosedSize() : std::max<int64_t>(file->AppendedSize(), 0);
  return UploadIndexedFileAsync(file->DBFileNameBase(), file->DBFilePath(), file->ClosedSize(),
                                name, used);
}

bool BackuperBase::UploadConfigurationFileAsync(const std::string& blob_name,
                                                const std::string& path, const std::string& name,
                                                bool count) {
  std::error_code error;
  bool present = std::filesystem::is_regular_file(path, error);
  int64_t length = present ? static_cast<int64_t>(std::filesystem::file_size(path, error)) : 0;
  if (!present || error) {
    PushErrorHistoryItem(name + " does not exist", ErrorLevel::Task);
    return false;
  }
  return UploadIndexedFileAsync(blob_name, path, length, name, count ? length : 0);
}

bool BackuperBase::IsReusableObjectAsync(const std::string& blob_name) {
  if (blob_name.empty())
    return true;
  if (!Storage)
    throw std::runtime_error("No storage provider");
  return Storage->DoesBlobExistAsync(host::RuvGlobals::StorageContainerName, blob_name);
}

void BackuperBase::DeleteBlobSafeAsync(const std::string& container, const std::string& blob_name) {
  try {
    if (!Storage)
      throw std::runtime_error("No storage provider");
    Storage->DeleteBlobAsync(container, blob_name);
  } catch (const host::OperationCanceledException&) {
    throw;
  } catch (const std::exception& e) {
    LogWarn("Delete blob failed: " + blob_name + " | " + e.what());
  }
}

void BackuperBase::DeleteFileAsync(const std::string& path) {
  try {
    storage::AsyncFile::DeleteAsync(path);
  } catch (const std::exception& e) {
    Logger->error("{}", Masked(std::string("Delete file failed: ").append(e.what())));
    Logger->error("\t{}", path);
  }
}

}  // namespace backup
