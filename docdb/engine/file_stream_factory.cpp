/*
 * Opens streams on one named file, plain or encrypted, and reports its length in whole pages. Each
 * stream owns its handle and, with a password, is wrapped so that its bytes pass through an
 * AesStream. Asking for the length can also cut a torn last page off the file, unless the factory
 * is read-only.
 */
#include "docdb/engine/file_stream_factory.h"

#include <filesystem>

#include "docdb/engine/aes_stream.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/file_stream.h"
#include "docdb/engine/io_errors.h"

namespace docdb {

FileStreamFactory::FileStreamFactory(std::string file_name, std::optional<std::string> password,
                                     bool read_only, bool hidden, std::optional<FileSalt> new_salt)
    : file_name_(std::move(file_name)),
      password_(std::move(password)),
      new_salt_(new_salt),
      read_only_(read_only),
      hidden_(hidden) {}

std::unique_ptr<Stream> FileStreamFactory::GetStream(bool can_write, bool sequential) {
  // A read-only factory overrides a caller that asks for writing. Otherwise a missing file is
  // created, even for a reader.
  bool write = can_write && !read_only_;
  auto file = std::make_unique<FileStream>(
      file_name_, read_only_ ? FileMode::OpenExisting : FileMode::OpenOrCreate, write, sequential);
  if (!password_)
    return file;
  return std::make_unique<AesStream>(*password_, std::move(file),
                                     std::filesystem::path(file_name_).filename().string(),
                                     new_salt_);
}

int64_t FileStreamFactory::GetLength() {
  std::error_code error;
  if (!std::filesystem::exists(file_name_, error))
    return 0;
  int64_t length = static_cast<int64_t>(std::filesystem::file_size(file_name_, error));
  if (error)
    ThrowIOError("Cannot read the length of file", file_name_, error.value());
  // A length of 20000 gives 20000 - 3616 = 16384, two whole pages.
  int64_t whole = length - length % kPageSize;
  // A partial last page is the trace of a write cut short; it is never part of the file. A
  // read-only open leaves the bytes alone and only ignores them.
  if (whole != length && !read_only_) {
    FileStream stream(file_name_, FileMode::OpenExisting, true, true);
    stream.SetLength(whole);
    stream.FlushToDisk();
  }
  if (whole == 0)
    return 0;
  // With a password one page is left out of the count: 16384 bytes on disk are reported as 8192.
  return password_ ? whole - kPageSize : whole;
}

bool FileStreamFactory::Exists() {
  std::error_code error;
  return std::filesystem::exists(file_name_, error);
}

void FileStreamFactory::Delete() {
  std::error_code error;
  // Removing a file that does not exist sets no error, so that case passes silently.
  std::filesystem::remove(file_name_, error);
  if (error)
    ThrowIOError("Cannot delete file", file_name_, error.value());
}

}  // namespace docdb
