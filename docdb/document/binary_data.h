#pragma once
// The shared state of a binary value. Bytes read from the binary form lie in the state's own
// block, so such a value costs one allocation; the std::vector that AsBinary and AsBinaryPtr
// hand out is made from them on the first such call (safely when several threads read the
// value at once) and from then on holds the value's bytes, so a change through it is seen by
// every copy of the value, as with a value made from a caller's vector. Not synchronised
// otherwise: see bson_value.h.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace docdb::detail {

class BinaryData {
 public:
  using Bytes = std::vector<uint8_t>;

  // The bytes copied into the block made for size of them (see Make).
  BinaryData(void* const* storage, const uint8_t* bytes, uint32_t size);
  // Holding a caller's vector, its shared pointer placed in the block (see Share).
  BinaryData(void* const* storage, std::shared_ptr<Bytes> bytes);
  BinaryData(const BinaryData&) = delete;
  BinaryData& operator=(const BinaryData&) = delete;
  ~BinaryData();

  static std::shared_ptr<BinaryData> Make(const uint8_t* bytes, uint32_t size);
  // bytes is not null.
  static std::shared_ptr<BinaryData> Share(std::shared_ptr<Bytes> bytes);

  // The value's bytes, valid until the value changes through its vector or is destroyed.
  std::span<const uint8_t> View() const {
    const std::shared_ptr<Bytes>* shared = shared_.load(std::memory_order_acquire);
    if (shared != nullptr)
      return {(*shared)->data(), (*shared)->size()};
    return {Trailing(), size_};
  }
  // The vector, made on the first call for bytes held in the block.
  const std::shared_ptr<Bytes>& Shared() const;

 private:
  const uint8_t* Trailing() const { return reinterpret_cast<const uint8_t*>(this) + offset_; }

  // Null while the bytes lie in the block; then the vector's pointer, placed in the block (a
  // caller's vector) or allocated apart (one made from the block's bytes).
  mutable std::atomic<const std::shared_ptr<Bytes>*> shared_{nullptr};
  uint32_t size_ = 0;    // of the bytes in the block
  uint32_t offset_ = 0;  // from this object to the block's trailing storage
};

}  // namespace docdb::detail
