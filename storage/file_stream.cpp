/*
 * Implements FileStream over a POSIX descriptor, together with the throwing defaults of Stream and
 * the errno translation the storage code shares. Small writes gather in buffer_, and position_
 * counts only what has passed through the descriptor, so the logical position is the sum of both.
 * Read and Seek therefore empty the buffer first. WriteAt bypasses buffer and position altogether.
 * Call Close or Sync to learn of a late write error, because the destructor discards it.
 */
#include "storage/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "storage/platform_errors.h"

namespace storage {

// Never returns: each branch throws. The text in what reaches the caller only for a full disk and
// the default case.
void ThrowSystemError(int error, const std::string& what, const std::string& path) {
  std::string message = what + " '" + path + "': " + std::strerror(error);
  switch (error) {
    case ENOENT:
      throw FileNotFoundError("Could not find file '" + path + "'.");
    case ENOTDIR:
      throw DirectoryNotFoundError("Could not find a part of the path '" + path + "'.");
    case EACCES:
    case EPERM:
    case EROFS:
      throw AccessDeniedError("Access to the path '" + path + "' is denied.");
    // This is what open reports when O_NOFOLLOW meets a link.
    case ELOOP:
      throw AccessDeniedError("Access to the path '" + path + "' is denied (symbolic link).");
    case ENOSPC:
      throw NoSpaceError(message);
    default:
      throw IoError(message);
  }
}

namespace {

// A piece this large gains nothing from the write buffer; passing it straight through also
// spares a stream that writes once the buffer's allocation.
constexpr size_t kDirectWrite = 65536;

// Every byte written, at offset or, when offset is negative, at the descriptor's position.
void WriteFully(int fd, const char* data, size_t size, int64_t offset, const std::string& path) {
  // One call may take only part of the data, so the loop goes on with the rest.
  while (size > 0) {
    ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ThrowSystemError(errno, "Cannot write", path);
    }
    data += n;
    size -= static_cast<size_t>(n);
    // A negative offset must stay as it is, since it selects write over pwrite on the next round.
    if (offset >= 0)
      offset += n;
  }
}

}  // namespace

size_t Stream::Read(char*, size_t) {
  throw NotSupportedError("Stream does not support reading.");
}
void Stream::Write(const char*, size_t) {
  throw NotSupportedError("Stream does not support writing.");
}
int64_t Stream::Length() const {
  throw NotSupportedError("Stream does not support seeking.");
}
int64_t Stream::Position() const {
  throw NotSupportedError("Stream does not support seeking.");
}
void Stream::Seek(int64_t) {
  throw NotSupportedError("Stream does not support seeking.");
}

FileStream::FileStream(const std::string& path, Mode mode, bool no_follow) : path_(path) {
  int flags = O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  switch (mode) {
    case Mode::OpenRead:
      flags |= O_RDONLY;
      readable_ = true;
      break;
    case Mode::CreateNew:
      // O_EXCL makes the existence check and the creation one atomic step.
      flags |= O_RDWR | O_CREAT | O_EXCL;
      readable_ = writable_ = true;
      break;
    case Mode::Create:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      writable_ = true;
      break;
    case Mode::OpenOrCreateWrite:
      flags |= O_WRONLY | O_CREAT;
      writable_ = true;
      break;
  }
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) {
    // Saved at once, as later calls may overwrite errno.
    int error = errno;
    // These modes create the file, so ENOENT points to a missing folder rather than a missing
    // file.
    if (error == ENOENT && mode != Mode::OpenRead) {
      throw DirectoryNotFoundError("Could not find a part of the path '" + path + "'.");
    }
    if (error == EEXIST)
      throw IoError("The file '" + path + "' already exists.");
    ThrowSystemError(error, "Cannot open", path);
  }
  // Linux opens a directory read-only without complaint and fails only at the first read, so it is
  // refused here. The descriptor is closed by hand because the destructor does not run when a
  // constructor throws.
  if (mode == Mode::OpenRead) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      throw AccessDeniedError("Access to the path '" + path + "' is denied.");
    }
  }
}

FileStream::FileStream(int fd, std::string path, bool readable, bool writable)
    : fd_(fd), path_(std::move(path)), readable_(readable), writable_(writable) {}

std::unique_ptr<FileStream> FileStream::Temporary() {
  std::string folder = std::filesystem::temp_directory_path().string();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/rarozurid-XXXXXX";
    // mkostemp replaces the X characters in pattern with the name it chose, which the unlink then
    // uses.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
      ThrowSystemError(errno, "Cannot create a temporary file in", folder);
    ::unlink(pattern.c_str());
  }
  return std::unique_ptr<FileStream>(new FileStream(fd, folder, true, true));
}

FileStream::~FileStream() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; callers that care call Close themselves.
  }
}

void FileStream::CheckOpen() const {
  if (fd_ < 0)
    throw IoError("Cannot access a closed file.");
}

size_t FileStream::Read(char* buffer, size_t size) {
  CheckOpen();
  if (!readable_)
    throw NotSupportedError("Stream does not support reading.");
  // Pending bytes must land before the descriptor moves on, or they would be written after the
  // part just read.
  FlushBuffer();
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) {
      position_ += n;
      return static_cast<size_t>(n);
    }
    if (errno != EINTR)
      ThrowSystemError(errno, "Cannot read", path_);
  }
}

void FileStream::Write(const char* data, size_t size) {
  CheckOpen();
  if (!writable_)
    throw NotSupportedError("Stream does not support writing.");
  // Flushing before the size test keeps the order: a large piece goes straight out only once
  // earlier bytes are in the file.
  if (buffer_.size() + size > kFileBufferSize)
    FlushBuffer();
  if (buffer_.empty() && size >= kDirectWrite) {
    WriteFully(fd_, data, size, -1, path_);
    position_ += static_cast<int64_t>(size);
    return;
  }
  if (buffer_.capacity() < kFileBufferSize)
    buffer_.reserve(kFileBufferSize);
  buffer_.insert(buffer_.end(), data, data + size);
}

void FileStream::WriteAt(int64_t offset, const char* data, size_t size) {
  CheckOpen();
  if (!writable_)
    throw NotSupportedError("Stream does not support writing.");
  // pwrite leaves the descriptor's position alone, so position_ needs no update.
  WriteFully(fd_, data, size, offset, path_);
}

void FileStream::StartWriteBack(int64_t offset, size_t size) {
  CheckOpen();
  // Its failure is no data loss: the bytes stay dirty and Sync writes or reports them.
  (void)::sync_file_range(fd_, offset, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

void FileStream::FlushBuffer() {
  if (buffer_.empty())
    return;
  try {
    WriteFully(fd_, buffer_.data(), buffer_.size(), -1, path_);
  } catch (...) {
    // Part of the buffer may already be in the file; dropping it keeps a later Close from writing
    // those bytes twice.
    buffer_.clear();
    throw;
  }
  position_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
}

void FileStream::Flush() {
  CheckOpen();
  FlushBuffer();
}

void FileStream::Sync() {
  // fsync covers only what the kernel has received, so the buffer goes first.
  Flush();
  if (::fsync(fd_) != 0)
    ThrowSystemError(errno, "Cannot flush", path_);
}

int64_t FileStream::Length() const {
  CheckOpen();
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    ThrowSystemError(errno, "Cannot stat", path_);
  // Buffered bytes may reach past the end on disk: a 100-byte file at position 90 with 20 bytes
  // buffered has length 110.
  return std::max<int64_t>(st.st_size, position_ + static_cast<int64_t>(buffer_.size()));
}

int64_t FileStream::Position() const {
  CheckOpen();
  return position_ + static_cast<int64_t>(buffer_.size());
}

void FileStream::Seek(int64_t position) {
  CheckOpen();
  // Must precede lseek, or the buffered bytes would land at the new position.
  FlushBuffer();
  if (::lseek(fd_, position, SEEK_SET) < 0)
    ThrowSystemError(errno, "Cannot seek", path_);
  position_ = position;
}

void FileStream::Close() {
  if (fd_ < 0)
    return;
  int fd = fd_;
  try {
    FlushBuffer();
  } catch (...) {
    // Marked closed before rethrowing, so another Close or the destructor does nothing.
    fd_ = -1;
    ::close(fd);
    throw;
  }
  fd_ = -1;
  // Linux releases the descriptor even on EINTR. A retry could close one that another thread has
  // just been given.
  if (::close(fd) != 0 && errno != EINTR)
    ThrowSystemError(errno, "Cannot close", path_);
}

}  // namespace storage
