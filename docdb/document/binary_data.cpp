#include "docdb/document/binary_data.h"

#include <algorithm>
#include <cstring>

#include "docdb/document/trailing_block.h"

namespace docdb::detail {
namespace {

uint32_t OffsetTo(const void* from, const void* to) {
  return static_cast<uint32_t>(static_cast<const char*>(to) - static_cast<const char*>(from));
}

}  // namespace

BinaryData::BinaryData(void* const* storage, const uint8_t* bytes, uint32_t size)
    : size_(size), offset_(OffsetTo(this, *storage)) {
  if (size != 0)
    std::memcpy(*storage, bytes, size);
}

BinaryData::BinaryData(void* const* storage, std::shared_ptr<Bytes> bytes)
    : offset_(OffsetTo(this, *storage)) {
  shared_.store(new (*storage) std::shared_ptr<Bytes>(std::move(bytes)), std::memory_order_relaxed);
}

BinaryData::~BinaryData() {
  const std::shared_ptr<Bytes>* shared = shared_.load(std::memory_order_acquire);
  if (static_cast<const void*>(shared) == Trailing())
    std::destroy_at(shared);
  else
    delete shared;
}

std::shared_ptr<BinaryData> BinaryData::Make(const uint8_t* bytes, uint32_t size) {
  // At least a byte, so that the trailing storage lies inside the block and no vector allocated
  // apart can sit at its address.
  return MakeWithTrailing<BinaryData>(std::max<uint32_t>(size, 1), bytes, size);
}

std::shared_ptr<BinaryData> BinaryData::Share(std::shared_ptr<Bytes> bytes) {
  return MakeWithTrailing<BinaryData>(sizeof(std::shared_ptr<Bytes>), std::move(bytes));
}

const std::shared_ptr<BinaryData::Bytes>& BinaryData::Shared() const {
  const std::shared_ptr<Bytes>* shared = shared_.load(std::memory_order_acquire);
  if (shared != nullptr)
    return *shared;
  const uint8_t* bytes = Trailing();
  auto* made = new std::shared_ptr<Bytes>(std::make_shared<Bytes>(bytes, bytes + size_));
  // Another reader may have made one first: its vector is the value's, this one goes.
  if (shared_.compare_exchange_strong(shared, made, std::memory_order_acq_rel))
    return *made;
  delete made;
  return *shared;
}

}  // namespace docdb::detail
