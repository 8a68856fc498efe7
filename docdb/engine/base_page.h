#pragma once
// The layout every page shares: the 32-byte header, the data area from byte 32 up and the slot
// directory growing down from the end of the page (slot i: length at 8188 - 4i, position at
// 8190 - 4i). Segments are edited in place: Get, InternalInsert and Update return slices of the
// page buffer. A page object belongs to one snapshot and is not thread-safe; it does not own its
// buffer, which must outlive it. Every change sets IsDirty; the typed header fields reach the
// buffer only through UpdateBuffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "docdb/document/buffer_slice.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/page_buffer.h"
#include "docdb/engine/page_type.h"

namespace docdb {

class BasePage {
 public:
  // A new page: header members at their new-page values; only bytes 0-4 are written now.
  BasePage(PageBuffer* buffer, uint32_t page_id, PageType type);
  // A page read from its buffer (bytes 0-30).
  explicit BasePage(PageBuffer* buffer);
  virtual ~BasePage() = default;
  BasePage(const BasePage&) = delete;
  BasePage& operator=(const BasePage&) = delete;

  // Serialises the typed members into the buffer and returns it.
  virtual PageBuffer& UpdateBuffer();

  PageBuffer& Buffer() const { return *buffer_; }

  uint32_t PageID;
  PageType Type;
  uint32_t PrevPageID = kNoPage;
  uint32_t NextPageID = kNoPage;
  uint8_t FreeListSlot = kNoSlot;  // which free list of its collection the page is on
  uint32_t TransactionID = kNoPage;
  bool IsConfirmed = false;
  uint32_t ColID = kNoPage;
  uint8_t ItemsCount = 0;
  uint16_t UsedBytes = 0;
  uint16_t FragmentedBytes = 0;
  uint16_t NextFreePosition = kPageHeaderSize;
  uint8_t HighestIndex = kNoIndex;
  bool IsDirty = false;
  uint8_t SlotSearchStart = 0;

  int FooterSize() const { return HighestIndex == kNoIndex ? 0 : (HighestIndex + 1) * kSlotSize; }
  int FreeBytes() const {
    return ItemsCount == kMaxItemsPerPage ? 0 : kPageAvailableBytes - UsedBytes - FooterSize();
  }

  // Turns the page into an empty page (type Empty, new-page members, content zeroed); keeps
  // its ID.
  void MarkAsEmtpy();

  // Read on every node and block visited: inline, straight from the page's bytes, with one test
  // for every check (the slot bytes lie inside the page whatever the index).
  BufferSlice Get(uint8_t index) const {
    const uint8_t* bytes = buffer_->Array() + buffer_->Offset();
    uint16_t position;
    uint16_t length;
    std::memcpy(&position, bytes + SlotPositionOffset(index), sizeof(position));
    std::memcpy(&length, bytes + SlotLengthOffset(index), sizeof(length));
    int footer = FooterSize();
    if (ItemsCount == 0 || HighestIndex == kNoIndex || index > HighestIndex ||
        position < kPageHeaderSize || position >= kPageSize - footer || length == 0 ||
        length > kPageAvailableBytes - footer) {
      FailGet(index);
    }
    return buffer_->Slice(position, length);
  }
  // Starts loading a segment likely read soon: its slot, then the first 64 bytes the slot points
  // at, on one cache line or two (the slot's read overlaps the caller's work). Touches nothing
  // outside the page, fails on nothing.
  void PrefetchSegment(uint8_t index) const {
    const uint8_t* bytes = buffer_->Array() + buffer_->Offset();
    uint16_t position;
    std::memcpy(&position, bytes + SlotPositionOffset(index), sizeof(position));
    const uint8_t* segment = bytes + std::min<int>(position, kPageSize - 64);
    __builtin_prefetch(segment);
    __builtin_prefetch(segment + 63);
  }
  // Whether the slot holds a segment.
  bool HasSegment(uint8_t index) const {
    return index <= HighestIndex && HighestIndex != kNoIndex &&
           buffer_->ReadUInt16(SlotPositionOffset(index)) != 0;
  }
  // `index` 255 asks for a free slot and returns the one chosen.
  BufferSlice InternalInsert(uint16_t length, uint8_t& index);
  void Delete(uint8_t index);
  // The segment keeps its slot index; a grown segment moves and its bytes are zeroed.
  BufferSlice Update(uint8_t index, uint16_t length);
  void Defrag();
  uint8_t GetFreeIndex();
  void UpdateHighestIndex();
  bool IsValidPos(uint16_t position) const {
    return position >= kPageHeaderSize && position < kPageSize - FooterSize();
  }
  bool IsValidLen(uint16_t length) const {
    return length > 0 && length <= kPageAvailableBytes - FooterSize();
  }

  // "PageID: 0007 : Data (3 Items)"
  std::string ToString() const;

  // The page of class T read from the buffer (T checks the type).
  template <class T>
  static std::unique_ptr<T> ReadPage(PageBuffer* buffer) {
    return std::make_unique<T>(buffer);
  }
  // A new page of class T on the buffer.
  template <class T>
  static std::unique_ptr<T> CreatePage(PageBuffer* buffer, uint32_t page_id) {
    return std::make_unique<T>(buffer, page_id);
  }

 protected:
  static int SlotPositionOffset(uint8_t index) { return kPageSize - 2 - index * kSlotSize; }
  static int SlotLengthOffset(uint8_t index) { return kPageSize - 4 - index * kSlotSize; }
  void EnsureWritable() const;
  // Throws what Get found wrong with the slot.
  [[noreturn]] void FailGet(uint8_t index) const;

  PageBuffer* buffer_;
};

}  // namespace docdb
