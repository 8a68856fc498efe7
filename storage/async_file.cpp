/*
 * Copies, deletes and writes whole files by opening a FileStream for each and closing it before a
 * normal return. Paths and arguments are checked ahead of the first system call, because opening a
 * destination can already truncate it. Successful paths close explicitly, since FileStream's
 * destructor swallows errors.
 */
#include "storage/async_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/operation_canceled_exception.h"
#include "storage/file_stream.h"
#include "storage/path_validator.h"
#include "storage/platform_errors.h"

namespace storage {

void AsyncFile::CopyAsync(const std::optional<std::string>& source_path,
                          const std::optional<std::string>& destination_path, bool overwrite,
                          std::stop_token stop) {
  PathValidator::EnsureCorrectFileSystemPath(source_path);
  PathValidator::EnsureCorrectFileSystemPath(destination_path);
  // The source opens first, so a missing one throws before the destination is created or
  // truncated.
  FileStream source(*source_path, FileStream::Mode::OpenRead);
  FileStream destination(*destination_path,
                         overwrite ? FileStream::Mode::Create : FileStream::Mode::CreateNew);
  CopyStream(source, destination, kDefaultCopyBuffer, stop);
  // Asked again after the copy, so a late stop still ends in the exception, not a normal return.
  if (stop.stop_requested())
    throw host::OperationCanceledException();
  destination.Close();
  source.Close();
}

void AsyncFile::DeleteAsync(const std::optional<std::string>& path) {
  PathValidator::EnsureCorrectFileSystemPath(path);
  struct stat st {};
  // lstat looks at a link itself, so a link takes the plain unlink below and its target survives.
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return;
    ThrowSystemError(errno, "Cannot inspect", *path);
  }
  if (S_ISREG(st.st_mode)) {
    // Cut the content first; no_follow keeps a link from truncating what it points to.
    FileStream file(*path, FileStream::Mode::Create, /*no_follow=*/true);
    file.Flush();
    if (::unlink(path->c_str()) != 0)
      ThrowSystemError(errno, "Cannot delete", *path);
    file.Close();
    return;
  }
  if (::unlink(path->c_str()) != 0)
    ThrowSystemError(errno, "Cannot delete", *path);
}

void AsyncFile::WriteAllTextAsync(const std::optional<std::string>& path,
                                  const std::optional<std::string>& contents,
                                  std::optional<TextEncoding> encoding) {
  // Checked before the open, which would already have emptied an existing file.
  if (!contents)
    throw ArgumentNullError("contents");
  if (!encoding)
    throw ArgumentNullError("encoding");
  PathValidator::EnsureCorrectFileSystemPath(path);
  FileStream file(*path, FileStream::Mode::Create);
  if (*encoding == TextEncoding::Utf8)
    file.Write("\xEF\xBB\xBF", 3);
  file.Write(contents->data(), contents->size());
  file.Close();
}

}  // namespace storage
