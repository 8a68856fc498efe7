#include "docdb/engine/sort_container.h"

#include <algorithm>

#include "docdb/document/buffer_slice.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {

SortContainer::SortContainer(const Collation& collation, int container_size)
    : collation_(collation), container_size_(container_size) {}

void SortContainer::Insert(std::vector<SortItem>& chunk, int order, std::vector<uint8_t>& buffer) {
  std::stable_sort(chunk.begin(), chunk.end(), [&](const SortItem& a, const SortItem& b) {
    int diff = a.first.CompareTo(b.first, collation_);
    return order == 1 ? diff < 0 : diff > 0;
  });
  BufferSlice slice(buffer);
  int offset = 0;
  for (const SortItem& item : chunk) {
    int length = BufferSlice::GetIndexKeyLength(item.first);
    if (length > kSortKeyLimit) {
      throw ZoltException(
          ZoltException::INVALID_INDEX_KEY,
          "Sort key must be less than " + std::to_string(kSortKeyLimit) + " bytes.");
    }
    slice.WriteIndexKey(item.first, offset);
    offset += length;
    slice.Write(item.second, offset);
    offset += PageAddress::kSize;
    remaining_++;
  }
}

void SortContainer::InitializeReader(Stream* stream, std::vector<uint8_t>* buffer, bool utc_date) {
  if (buffer != nullptr) {
    reader_ = std::make_unique<BufferReader>(BufferSlice(*buffer), utc_date);
  } else {
    page_.resize(kPageSize);
    reader_ = std::make_unique<BufferReader>(
        [this, stream]() -> std::optional<BufferSlice> {
          if (read_position_ >= container_size_)
            return std::nullopt;
          stream->SetPosition(Position + read_position_);
          stream->ReadExactly(page_.data(), kPageSize);
          read_position_ += kPageSize;
          return BufferSlice(page_);
        },
        utc_date);
  }
  MoveNext();
}

bool SortContainer::MoveNext() {
  if (remaining_ == 0) {
    IsEOF = true;
    return false;
  }
  BsonValue key = reader_->ReadIndexKey();
  PageAddress address = reader_->ReadPageAddress();
  Current = SortItem(std::move(key), address);
  remaining_--;
  return true;
}

}  // namespace docdb
