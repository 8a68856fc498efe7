#pragma once
// A file on the local disk as a Stream (POSIX descriptors). Writes are buffered in
// kFileBufferSize bytes and reach the file on Flush, Seek or Close; a write of 64 KiB or more
// into an empty buffer goes straight to the file, as reads do. The stream owns its descriptor and
// closes it on Close or destruction.
#include <string>
#include <vector>

#include "storage/stream.h"

namespace storage {

class FileStream : public Stream {
 public:
  enum class Mode {
    OpenRead,           // existing file, read-only
    CreateNew,          // a new file, read and write; fails when the path exists
    Create,             // created or truncated, write-only
    OpenOrCreateWrite,  // created or opened, write-only, content kept
  };
  // no_follow refuses a symbolic link as the last part of the path.
  FileStream(const std::string& path, Mode mode, bool no_follow = false);
  // An unnamed read-write file in the system temporary folder; it vanishes when closed.
  static std::unique_ptr<FileStream> Temporary();
  ~FileStream() override;

  bool CanRead() const override { return readable_; }
  bool CanWrite() const override { return writable_; }
  bool CanSeek() const override { return true; }
  size_t Read(char* buffer, size_t size) override;
  void Write(const char* data, size_t size) override;
  void Flush() override;
  int64_t Length() const override;
  int64_t Position() const override;
  void Seek(int64_t position) override;
  void Close() override;

  // Writes all bytes at offset, past the buffer and the position. Threads may call it at once
  // for ranges that do not overlap; nothing else may run on the stream meanwhile.
  void WriteAt(int64_t offset, const char* data, size_t size);
  // Starts writing bytes already written at offset to disk without waiting for them, so that a
  // later Sync has less left to do. Only a hint: Sync alone makes them durable and reports
  // failures. May run beside WriteAt.
  void StartWriteBack(int64_t offset, size_t size);
  // Flush, then make the content durable on disk.
  void Sync();
  const std::string& Path() const { return path_; }

 private:
  FileStream(int fd, std::string path, bool readable, bool writable);
  void FlushBuffer();
  void CheckOpen() const;

  int fd_ = -1;
  std::string path_;
  bool readable_ = false;
  bool writable_ = false;
  std::vector<char> buffer_;
  int64_t position_ = 0;  // of the file descriptor, buffered bytes not counted
};

}  // namespace storage
