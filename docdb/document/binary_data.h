#pragma once
// The shared state of a binary value, in one block with its bytes. Bytes read from the binary
// form lie in the block, so such a value costs one allocation; the std::vector that AsBinary and
// AsBinaryPtr hand out is made from them on the first such call (safely when several threads
// read the value at once) and from then on holds the value's bytes, so a change through it is
// seen by every copy of the value, as with a value made from a caller's vector, which the block
// holds from the start. Not synchronised otherwise: see bson_value.h.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace docdb::detail {

class BinaryData {
 public:
  using Bytes = std::vector<uint8_t>;

  BinaryData(const BinaryData&) = delete;
  BinaryData& operator=(const BinaryData&) = delete;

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
  friend class BinaryRef;
  void Retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Frees the block with the last reference.
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      Free();
  }
  BinaryData(const uint8_t* bytes, uint32_t size);
  explicit BinaryData(std::shared_ptr<Bytes> bytes);
  ~BinaryData();
  void Free();

  // The block sizes of the two kinds: bytes in the block (at least one, so that the trailing
  // bytes lie inside it and no vector allocated apart can sit at their address), a vector's
  // pointer in the block.
  static size_t BytesBlockBytes(uint32_t size) {
    return sizeof(BinaryData) + (size == 0 ? 1 : size);
  }
  static size_t SharedBlockBytes() { return sizeof(BinaryData) + sizeof(std::shared_ptr<Bytes>); }

  const uint8_t* Trailing() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint8_t* Trailing() { return reinterpret_cast<uint8_t*>(this + 1); }

  std::atomic<uint32_t> refs_{1};
  uint32_t size_ = 0;  // of the bytes in the block
  // Null while the bytes lie in the block; then the vector's pointer, placed in the block (a
  // caller's vector) or allocated apart (one made from the block's bytes).
  mutable std::atomic<const std::shared_ptr<Bytes>*> shared_{nullptr};
};

// A counted reference to a BinaryData: what a binary value holds. Moved from, it holds none.
class BinaryRef {
 public:
  // The bytes copied into a new block.
  static BinaryRef Make(const uint8_t* bytes, uint32_t size);
  // A block holding the caller's vector, which is not null.
  static BinaryRef Share(std::shared_ptr<BinaryData::Bytes> bytes);

  BinaryRef(const BinaryRef& other) noexcept : data_(other.data_) {
    if (data_ != nullptr)
      data_->Retain();
  }
  BinaryRef(BinaryRef&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  BinaryRef& operator=(BinaryRef other) noexcept {
    std::swap(data_, other.data_);
    return *this;
  }
  ~BinaryRef() {
    if (data_ != nullptr)
      data_->Release();
  }

  const BinaryData* operator->() const { return data_; }

 private:
  explicit BinaryRef(BinaryData* data) : data_(data) {}
  BinaryData* data_;
};

}  // namespace docdb::detail
