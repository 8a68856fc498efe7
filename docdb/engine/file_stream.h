#pragma once
// A stream over one open file handle, positioned reads and writes (pread/pwrite), no buffering
// of its own: the engine always moves whole pages. A handle opened for writing holds an
// exclusive advisory lock, so a second writer (in any process) fails with a sharing-violation
// IOException while readers stay free to open the file.
#include <cstdint>
#include <string>

#include "docdb/engine/stream.h"

namespace docdb {

enum class FileMode { OpenExisting, OpenOrCreate, CreateNew };

class FileStream : public Stream {
 public:
  // Throws IOException when the file cannot be opened (missing, access denied, held by another
  // writer). `sequential` is an access hint only.
  FileStream(std::string path, FileMode mode, bool write, bool sequential);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  const std::string& Path() const { return path_; }

  int Read(uint8_t* buffer, int count) override;
  void Write(const uint8_t* buffer, int count) override;
  void WriteBlocks(const uint8_t* const* blocks, int count, int length) override;
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = position; }
  int64_t Length() override;
  void SetLength(int64_t length) override;
  void Flush() override {}
  void FlushToDisk() override;
  bool CanRead() const override { return true; }
  bool CanWrite() const override { return write_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool write_;
  int64_t position_ = 0;
};

}  // namespace docdb
