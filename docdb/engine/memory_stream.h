#pragma once
// A growable stream in memory. Not thread-safe: the engine reaches a shared memory stream only
// through ConcurrentStream views, which serialise access.
#include <cstdint>
#include <vector>

#include "docdb/engine/stream.h"

namespace docdb {

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;

  int Read(uint8_t* buffer, int count) override;
  void Write(const uint8_t* buffer, int count) override;
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = position; }
  int64_t Length() override { return static_cast<int64_t>(bytes_.size()); }
  void SetLength(int64_t length) override;
  void Flush() override {}
  bool CanRead() const override { return true; }
  bool CanWrite() const override { return true; }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

}  // namespace docdb
