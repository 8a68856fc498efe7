/*
 * Steps through buffer slices pulled one at a time from a source, so that callers see one run of
 * bytes. NextSlice fetches a slice, SetCurrent notes how much of it its array really holds, and
 * the moving methods carry the position across slice ends. When the source gives nothing more, the
 * end flag is set and movement stops.
 */
#include "docdb/document/slice_chain.h"

#include <algorithm>

#include "docdb/document/constants.h"

namespace docdb {

SliceChain::SliceChain(BufferSliceSource source) : source_(std::move(source)) {
  if (!NextSlice())
    is_eof_ = true;
}

SliceChain::SliceChain(std::vector<BufferSlice> slices)
    : SliceChain(BufferSliceSource([slices = std::move(slices), i = size_t{0}]() mutable {
        return i < slices.size() ? std::optional<BufferSlice>(slices[i++]) : std::nullopt;
      })) {}

SliceChain::SliceChain(BufferSlice slice) {
  SetCurrent(slice);
  if (slice.Count() <= 0)
    is_eof_ = true;
}

bool SliceChain::NextSlice() {
  if (!source_)
    return false;
  for (;;) {
    std::optional<BufferSlice> next = source_();
    if (!next)
      return false;
    if (next->Count() > 0) {
      SetCurrent(*next);
      current_position_ = 0;
      return true;
    }
  }
}

void SliceChain::SetCurrent(const BufferSlice& slice) {
  current_ = slice;
  checked_data_ = nullptr;
  checked_count_ = 0;
  if (slice.Array() != nullptr && slice.Offset() >= 0 && slice.Offset() <= slice.ArrayLength()) {
    checked_data_ = slice.Array() + slice.Offset();
    // A slice of 20 bytes at offset 90 of a 100-byte array gets 10 here; Here passes requests
    // beyond them to BufferSlice::Data.
    checked_count_ = std::min(slice.Count(), slice.ArrayLength() - slice.Offset());
  }
}

bool SliceChain::MoveForwardToEnd(int32_t count) {
  if (is_eof_)
    return false;
  // The sum is taken in 64 bits, so a huge count fails the test instead of overflowing.
  Constants::ENSURE(
      count >= 0 && static_cast<int64_t>(current_position_) + count <= current_.Count(),
      "forward is only for current segment");
  current_position_ += count;
  position_ += count;
  if (current_position_ == current_.Count()) {
    if (!NextSlice())
      is_eof_ = true;
    return true;
  }
  return false;
}

void SliceChain::WalkAcross(int32_t count, const std::function<void(uint8_t*, int32_t)>& copy) {
  Constants::ENSURE(count >= 0, "current value must fit inside defined buffer");
  int32_t done = 0;
  while (done < count && !is_eof_) {
    // Asked anew on each turn, since MoveForward may change the slice: 10 bytes with 4 left go out
    // as 4, then up to 6.
    int32_t n = std::min(Available(), count - done);
    if (copy && n > 0)
      copy(Here(n), n);
    done += n;
    MoveForward(n);
  }
  Constants::ENSURE(done == count, "current value must fit inside defined buffer");
}

}  // namespace docdb
