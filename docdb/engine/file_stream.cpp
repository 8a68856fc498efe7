/*
 * Reads and writes through one file descriptor at a position the object tracks itself, independent
 * of the kernel's file offset. The constructor opens the file and, for writers, locks it; the
 * destructor closes it, which also releases the lock. Transfers continue after partial results,
 * retry when a signal interrupts them and turn other failures into IOException through
 * ThrowIOError.
 */
#include "docdb/engine/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/io_errors.h"

namespace docdb {

void ThrowIOError(const std::string& what, const std::string& path, int error_number) {
  // A refused flock reports EWOULDBLOCK and gets the sharing-violation code; other error numbers
  // are shifted by kErrnoShift.
  int code = error_number == EWOULDBLOCK ? kSharingViolation : error_number << kErrnoShift;
  throw IOException(what + " '" + path + "': " + std::strerror(error_number), code);
}

FileStream::FileStream(std::string path, FileMode mode, bool write, bool sequential)
    : path_(std::move(path)), write_(write) {
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (mode == FileMode::OpenOrCreate)
    flags |= O_CREAT;
  if (mode == FileMode::CreateNew)
    flags |= O_CREAT | O_EXCL;
  fd_ = ::open(path_.c_str(), flags, 0644);
  if (fd_ < 0)
    ThrowIOError("Cannot open file", path_, errno);
  if (write && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, so it is saved first. The descriptor is closed by hand because a
    // destructor does not run when its constructor throws.
    int error = errno;
    ::close(fd_);
    fd_ = -1;
    ThrowIOError("The file is held by another writer", path_, error);
  }
  ::posix_fadvise(fd_, 0, 0, sequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
}

FileStream::~FileStream() {
  if (fd_ >= 0)
    ::close(fd_);
}

int FileStream::Read(uint8_t* buffer, int count) {
  int done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, buffer + done, count - done, position_ + done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ThrowIOError("Cannot read file", path_, errno);
    }
    // Zero bytes means the end of the file, so the caller gets a short count, not an exception.
    if (n == 0)
      break;
    done += static_cast<int>(n);
  }
  position_ += done;
  return done;
}

void FileStream::Write(const uint8_t* buffer, int count) {
  int done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, buffer + done, count - done, position_ + done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ThrowIOError("Cannot write file", path_, errno);
    }
    done += static_cast<int>(n);
  }
  position_ += done;
}

void FileStream::WriteBlocks(const uint8_t* const* blocks, int count, int length) {
  std::vector<iovec> parts(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    parts[i] = {const_cast<uint8_t*>(blocks[i]), static_cast<size_t>(length)};
  // A short write leaves the rest of its block and the blocks after it for the next call.
  size_t first = 0;
  while (first < parts.size()) {
    int batch = static_cast<int>(std::min<size_t>(parts.size() - first, IOV_MAX));
    ssize_t n = ::pwritev(fd_, parts.data() + first, batch, position_);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ThrowIOError("Cannot write file", path_, errno);
    }
    position_ += n;
    // Consumes the written bytes block by block. With three 8192-byte blocks and n = 10000, the
    // first is used up, the second moves on by 1808 bytes with 6384 left, and the next call starts
    // there.
    for (size_t done = static_cast<size_t>(n); done > 0;) {
      size_t step = std::min(done, parts[first].iov_len);
      parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + step;
      parts[first].iov_len -= step;
      done -= step;
      if (parts[first].iov_len == 0)
        first++;
    }
  }
}

int64_t FileStream::Length() {
  struct stat st;
  if (::fstat(fd_, &st) != 0)
    ThrowIOError("Cannot read the length of file", path_, errno);
  return st.st_size;
}

void FileStream::SetLength(int64_t length) {
  if (::ftruncate(fd_, length) != 0)
    ThrowIOError("Cannot set the length of file", path_, errno);
  // Keeps the position inside the shortened file, since a write beyond the end would leave a gap.
  if (position_ > length)
    position_ = length;
}

void FileStream::FlushToDisk() {
  if (::fdatasync(fd_) != 0)
    ThrowIOError("Cannot flush file to disk", path_, errno);
}

}  // namespace docdb
