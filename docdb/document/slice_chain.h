#pragma once
// The position of a reader or writer in a chain of buffer slices: the current slice, the position
// in it and in the whole chain, and the end-of-source flag, which once set stops all movement.
// Slices of no bytes are passed over.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "docdb/document/buffer_slice.h"

namespace docdb {

// The next slice of a chain, or nullopt at its end. It may produce slices lazily.
using BufferSliceSource = std::function<std::optional<BufferSlice>()>;

class SliceChain {
 public:
  SliceChain(const SliceChain&) = delete;
  SliceChain& operator=(const SliceChain&) = delete;

  int64_t Position() const { return position_; }
  bool IsEOF() const { return is_eof_; }
  const BufferSlice& Current() const { return current_; }

  // Advances within the current slice (the consistency failure "forward is only for current
  // segment" beyond its end); when the slice is used up the next one becomes current. True when
  // the slice changed or the end was reached.
  bool MoveForward(int32_t count) {
    if (count >= 0 && count < Available() && !is_eof_) {
      Advance(count);
      return false;
    }
    return MoveForwardToEnd(count);
  }
  // Releases the source.
  void Dispose() { source_ = nullptr; }

 protected:
  explicit SliceChain(BufferSliceSource source);
  explicit SliceChain(std::vector<BufferSlice> slices);
  explicit SliceChain(BufferSlice slice);
  ~SliceChain() = default;

  // Bytes left in the current slice.
  int32_t Available() const { return current_.Count() - current_position_; }
  // The caller ensures count <= Available(); checked against the underlying array as
  // BufferSlice::Data is, with one comparison while the bytes lie inside it.
  uint8_t* Here(int32_t count) const {
    if (current_position_ + count <= checked_count_)
      return checked_data_ + current_position_;
    return current_.Data(current_position_, count);
  }
  // Bytes left in the current slice that lie inside its array: what Here gives without a check.
  int32_t Checked() const { return std::max(0, checked_count_ - current_position_); }
  // Hands count bytes of the chain, slice by slice, to copy(pointer, n) (none: skips them), then
  // moves past them; "current value must fit inside defined buffer" when the chain ends first.
  template <class Copy>
  void Walk(int32_t count, Copy copy) {
    if (count >= 0 && count <= Available()) {  // the common case: inside the current slice
      if (count > 0)
        copy(Here(count), count);
      MoveForward(count);
      return;
    }
    WalkAcross(count, std::function<void(uint8_t*, int32_t)>(copy));
  }
  void Skip(int32_t count) {
    Walk(count, [](uint8_t*, int32_t) {});
  }
  bool NextSlice();
  // Moves count bytes on inside the current slice; the caller ensures count < Available().
  void Advance(int32_t count) {
    current_position_ += count;
    position_ += count;
  }

 private:
  bool MoveForwardToEnd(int32_t count);
  // Notes where the current slice lies inside its array, for Here.
  void SetCurrent(const BufferSlice& slice);
  void WalkAcross(int32_t count, const std::function<void(uint8_t*, int32_t)>& copy);

  BufferSliceSource source_;
  BufferSlice current_;
  // The start of the current slice and how many of its bytes lie inside the array.
  uint8_t* checked_data_ = nullptr;
  int32_t checked_count_ = 0;
  int32_t current_position_ = 0;
  int64_t position_ = 0;
  bool is_eof_ = false;
};

}  // namespace docdb
