/*
 * Manages the life of a binary value's block: Make and Share size and build it, Shared turns bytes
 * in the block into a vector on demand, and Free gives it back with its size.
 */
#include "docdb/document/binary_data.h"

#include <cstring>
#include <new>

#include "docdb/document/block_pool.h"

namespace docdb::detail {

BinaryData::BinaryData(const uint8_t* bytes, uint32_t size) : size_(size) {
  if (size != 0)
    std::memcpy(Trailing(), bytes, size);
}

BinaryData::BinaryData(std::shared_ptr<Bytes> bytes) {
  // Relaxed is enough, as no other thread can see the block while it is being constructed.
  shared_.store(new (Trailing()) std::shared_ptr<Bytes>(std::move(bytes)),
                std::memory_order_relaxed);
}

BinaryData::~BinaryData() {
  const std::shared_ptr<Bytes>* shared = shared_.load(std::memory_order_acquire);
  // The address tells how the pointer was made: one placed in the block is only destroyed, one
  // allocated apart is deleted. Deleting null, for bytes never turned into a vector, does nothing.
  if (static_cast<const void*>(shared) == Trailing())
    std::destroy_at(shared);
  else
    delete shared;
}

void BinaryData::Free() {
  // A block that holds a caller's vector has it at the trailing bytes.
  size_t bytes = static_cast<const void*>(shared_.load(std::memory_order_acquire)) == Trailing()
                     ? SharedBlockBytes()
                     : BytesBlockBytes(size_);
  // The size is worked out above because shared_ and size_ may not be read after the destructor.
  this->~BinaryData();
  FreeBlock(this, bytes);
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
  // The failed exchange has loaded the winner's pointer into shared.
  return *shared;
}

BinaryRef BinaryRef::Make(const uint8_t* bytes, uint32_t size) {
  void* block = AllocateBlock(BinaryData::BytesBlockBytes(size));
  return BinaryRef(new (block) BinaryData(bytes, size));
}

BinaryRef BinaryRef::Share(std::shared_ptr<BinaryData::Bytes> bytes) {
  static_assert(sizeof(BinaryData) % alignof(std::shared_ptr<BinaryData::Bytes>) == 0);
  void* block = AllocateBlock(BinaryData::SharedBlockBytes());
  return BinaryRef(new (block) BinaryData(std::move(bytes)));
}

}  // namespace docdb::detail
