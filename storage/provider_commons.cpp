#include "storage/provider_commons.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/sync_folder.h"
#include "storage/file_stream.h"
#include "storage/platform_errors.h"

namespace storage {

StorageError Extentions::ToStorageError(StorageErrorCode code) {
  switch (code) {
    case StorageErrorCode::InvalidCredentials:
      return {code, "Invalid security credentials"};
    case StorageErrorCode::GenericException:
      return {code, "Generic provider exception occurred"};
    case StorageErrorCode::InvalidAccess:
      return {code, "Invalid access permissions."};
    case StorageErrorCode::BlobInUse:
      return {code, "Blob in use."};
    case StorageErrorCode::InvalidName:
      return {code, "Invalid blob or container name."};
    case StorageErrorCode::ErrorOpeningBlob:
      return {code, "Error opening blob."};
    case StorageErrorCode::NoCredentialsProvided:
      return {code, "No credentials provided."};
    case StorageErrorCode::NotFound:
      return {code, "Blob or container not found."};
    default:
      return {StorageErrorCode::GenericException, "Generic provider exception occurred"};
  }
}

const BlobProperties& Extentions::DefaultBlobProperties() {
  static const BlobProperties properties;
  return properties;
}

namespace {

// Bumped in a forked child, whose threads would otherwise draw the parent's next names.
std::atomic<unsigned> fork_generation{0};

std::mt19937_64 SeededGenerator() {
  std::random_device source;
  std::seed_seq seed{source(), source(), source(), source(),
                     source(), source(), source(), source()};
  return std::mt19937_64(seed);
}

}  // namespace

std::string NewGuidHex() {
  // Names need to be distinct, not secret (O_EXCL refuses a clash): the OS seeds each thread's
  // generator once instead of being asked for every name.
  static const int registered =
      ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); });
  (void)registered;
  thread_local unsigned generation = fork_generation.load();
  thread_local std::mt19937_64 generator = SeededGenerator();
  if (unsigned now = fork_generation.load(); now != generation) {
    generation = now;
    generator = SeededGenerator();
  }
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (int half = 0; half < 2; ++half) {
    uint64_t bits = generator();
    for (int shift = 60; shift >= 0; shift -= 4)
      text += digits[(bits >> shift) & 15];
  }
  return text;
}

void Extentions::WriteDownloadedFileAsync(const std::string& destination_path,
                                          const std::function<void(FileStream&)>& content_writer,
                                          std::stop_token stop) {
  if (stop.stop_requested())
    throw host::OperationCanceledException();
  std::filesystem::path destination(destination_path);
  if (destination.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error)
      ThrowSystemError(error.value(), "Cannot create folder", destination.parent_path().string());
  }
  std::string temporary = destination_path + ".download-" + NewGuidHex();
  auto remove_temporary = [&] {
    if (::unlink(temporary.c_str()) == 0 || errno == ENOENT)
      return;
    int error = errno;
    if (error == EACCES || error == EPERM || error == EIO || error == EBUSY || error == EROFS) {
      host::GetLogger("SysLogger")
          ->warn("Failed to delete download temporary file: {0} ({1})", temporary,
                 std::strerror(error));
      return;
    }
    ThrowSystemError(error, "Cannot delete", temporary);
  };
  try {
    {
      FileStream file(temporary, FileStream::Mode::CreateNew);
      content_writer(file);
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      // Durable before the rename, so that a crash never leaves a short destination.
      file.Sync();
      file.Close();
    }
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    MoveIntoPlace(temporary, destination_path, "Cannot move the download to");
  } catch (...) {
    remove_temporary();
    throw;
  }
}

void MoveIntoPlace(const std::string& temporary, const std::string& destination, const char* what) {
  if (::rename(temporary.c_str(), destination.c_str()) != 0)
    ThrowSystemError(errno, what, destination);
  std::filesystem::path folder = std::filesystem::path(destination).parent_path();
  if (!host::SyncFolder(folder))
    ThrowSystemError(errno, "Cannot sync the folder", folder.string());
}

}  // namespace storage
