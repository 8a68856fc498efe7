/*
 * Keeps a string and one position that reading, writing and seeking move; closing only sets a
 * flag, after which those three throw while the content can still be inspected.
 */
#pragma once
// Bytes in memory as a readable, writable, seekable Stream. Owns its bytes.
#include <string>

#include "storage/stream.h"

namespace storage {

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  // The position starts at 0, so a first write overwrites these bytes instead of appending.
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  bool CanRead() const override { return true; }
  bool CanWrite() const override { return true; }
  bool CanSeek() const override { return true; }
  size_t Read(char* buffer, size_t size) override;
  void Write(const char* data, size_t size) override;
  int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const override { return static_cast<int64_t>(position_); }
  void Seek(int64_t position) override;
  void Close() override { closed_ = true; }

  bool IsClosed() const { return closed_; }
  // Refers to the live content, which later writes change.
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
  bool closed_ = false;
};

}  // namespace storage
