#pragma once
// A view of a stream shared by several users (the readers and the writer of one memory or
// caller-supplied stream), with a position of its own. Each transfer locks the shared stream's
// mutex, so views on different threads never disturb each other's positions.
#include <memory>
#include <mutex>

#include "docdb/engine/stream.h"

namespace docdb {

// The shared stream and the mutex that serialises every transfer on it.
struct SharedStream {
  std::shared_ptr<Stream> stream;
  std::mutex mutex;
};

class ConcurrentStream : public Stream {
 public:
  ConcurrentStream(std::shared_ptr<SharedStream> shared, bool can_write);

  int Read(uint8_t* buffer, int count) override;
  // Throws NotSupportedException "Current stream are readonly" on a read-only view.
  void Write(const uint8_t* buffer, int count) override;
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = position; }
  int64_t Length() override;
  void SetLength(int64_t length) override;
  void Flush() override;
  void FlushToDisk() override;
  bool CanRead() const override { return true; }
  bool CanWrite() const override { return can_write_; }

 private:
  std::shared_ptr<SharedStream> shared_;
  bool can_write_;
  int64_t position_ = 0;
};

}  // namespace docdb
