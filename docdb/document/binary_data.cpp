#include "docdb/document/binary_data.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace docdb::detail {

BinaryData::BinaryData(const uint8_t* bytes, uint32_t size) : size_(size) {
  if (size != 0)
    std::memcpy(Trailing(), bytes, size);
}

BinaryData::BinaryData(std::shared_ptr<Bytes> bytes) {
  shared_.store(new (Trailing()) std::shared_ptr<Bytes>(std::move(bytes)),
                std::memory_order_relaxed);
}

BinaryData::~BinaryData() {
  const std::shared_ptr<Bytes>* shared = shared_.load(std::memory_order_acquire);
  if (static_cast<const void*>(shared) == Trailing())
    std::destroy_at(shared);
  else
    delete shared;
}

void BinaryData::Free() {
  this->~BinaryData();
  ::operator delete(this);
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

BinaryRef BinaryRef::Make(const uint8_t* bytes, uint32_t size) {
  // At least a byte after the state, so that the trailing bytes lie inside the block and no
  // vector allocated apart can sit at their address.
  void* block = ::operator new(sizeof(BinaryData) + std::max<uint32_t>(size, 1));
  return BinaryRef(new (block) BinaryData(bytes, size));
}

BinaryRef BinaryRef::Share(std::shared_ptr<BinaryData::Bytes> bytes) {
  static_assert(sizeof(BinaryData) % alignof(std::shared_ptr<BinaryData::Bytes>) == 0);
  void* block = ::operator new(sizeof(BinaryData) + sizeof(std::shared_ptr<BinaryData::Bytes>));
  return BinaryRef(new (block) BinaryData(std::move(bytes)));
}

}  // namespace docdb::detail
