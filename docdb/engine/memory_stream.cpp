#include "docdb/engine/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace docdb {

int MemoryStream::Read(uint8_t* buffer, int count) {
  int64_t available = static_cast<int64_t>(bytes_.size()) - position_;
  if (available <= 0 || count <= 0)
    return 0;
  int n = static_cast<int>(std::min<int64_t>(available, count));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

void MemoryStream::Write(const uint8_t* buffer, int count) {
  if (count <= 0)
    return;
  size_t end = static_cast<size_t>(position_) + count;
  if (end > bytes_.size())
    bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ += count;
}

void MemoryStream::SetLength(int64_t length) {
  bytes_.resize(static_cast<size_t>(length));
  if (position_ > length)
    position_ = length;
}

}  // namespace docdb
