/*
 * Reads and writes share one position, which may lie past the end: Read then yields nothing, and
 * Write first fills the gap with zero bytes.
 */
#include "storage/memory_stream.h"

#include <algorithm>
#include <cstring>

#include "storage/platform_errors.h"

namespace storage {

size_t MemoryStream::Read(char* buffer, size_t size) {
  if (closed_)
    throw IoError("Cannot access a closed stream.");
  // The inner min keeps the subtraction from wrapping when the position is past the end.
  size_t n = std::min(size, bytes_.size() - std::min(position_, bytes_.size()));
  if (n > 0)
    std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

void MemoryStream::Write(const char* data, size_t size) {
  if (closed_)
    throw IoError("Cannot access a closed stream.");
  if (position_ > bytes_.size())
    bytes_.resize(position_);
  // With "abcdef" at position 4, writing "WXYZ" replaces "ef" by "WX" and appends "YZ".
  size_t overlap = std::min(size, bytes_.size() - position_);
  bytes_.replace(position_, overlap, data, overlap);
  bytes_.append(data + overlap, size - overlap);
  position_ += size;
}

void MemoryStream::Seek(int64_t position) {
  if (closed_)
    throw IoError("Cannot access a closed stream.");
  if (position < 0)
    throw ArgumentError(
        "offset", "An attempt was made to move the position before the beginning of the stream.");
  position_ = static_cast<size_t>(position);
}

}  // namespace storage
