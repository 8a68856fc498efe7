#include "docdb/engine/base_page.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "docdb/document/constants.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

namespace ph = page_header;

std::string PageTypeName(PageType type) {
  switch (type) {
    case PageType::Empty:
      return "Empty";
    case PageType::Header:
      return "Header";
    case PageType::Collection:
      return "Collection";
    case PageType::Index:
      return "Index";
    case PageType::Data:
      return "Data";
  }
  return std::to_string(static_cast<int>(type));
}

BasePage::BasePage(PageBuffer* buffer, uint32_t page_id, PageType type)
    : PageID(page_id), Type(type), buffer_(buffer) {
  buffer_->WriteUInt32(page_id, ph::kPageId);
  buffer_->Write(static_cast<uint8_t>(type), ph::kPageType);
}

BasePage::BasePage(PageBuffer* buffer) : buffer_(buffer) {
  const PageBuffer& b = *buffer_;
  PageID = b.ReadUInt32(ph::kPageId);
  Type = static_cast<PageType>(b.ReadByte(ph::kPageType));
  PrevPageID = b.ReadUInt32(ph::kPrevPageId);
  NextPageID = b.ReadUInt32(ph::kNextPageId);
  FreeListSlot = b.ReadByte(ph::kFreeListSlot);
  TransactionID = b.ReadUInt32(ph::kTransactionId);
  IsConfirmed = b.ReadBool(ph::kIsConfirmed);
  ColID = b.ReadUInt32(ph::kColId);
  ItemsCount = b.ReadByte(ph::kItemsCount);
  UsedBytes = b.ReadUInt16(ph::kUsedBytes);
  FragmentedBytes = b.ReadUInt16(ph::kFragmentedBytes);
  NextFreePosition = b.ReadUInt16(ph::kNextFreePosition);
  HighestIndex = b.ReadByte(ph::kHighestIndex);
}

PageBuffer& BasePage::UpdateBuffer() {
  PageBuffer& b = *buffer_;
  Constants::ENSURE(b.ReadUInt32(ph::kPageId) == PageID, "pageID can't be changed");
  b.WriteUInt32(PrevPageID, ph::kPrevPageId);
  b.WriteUInt32(NextPageID, ph::kNextPageId);
  b.Write(FreeListSlot, ph::kFreeListSlot);
  b.WriteUInt32(TransactionID, ph::kTransactionId);
  b.Write(IsConfirmed, ph::kIsConfirmed);
  b.WriteUInt32(ColID, ph::kColId);
  b.Write(ItemsCount, ph::kItemsCount);
  b.WriteUInt16(UsedBytes, ph::kUsedBytes);
  b.WriteUInt16(FragmentedBytes, ph::kFragmentedBytes);
  b.WriteUInt16(NextFreePosition, ph::kNextFreePosition);
  b.Write(HighestIndex, ph::kHighestIndex);
  return b;
}

void BasePage::MarkAsEmtpy() {
  IsDirty = true;
  Type = PageType::Empty;
  PrevPageID = kNoPage;
  NextPageID = kNoPage;
  FreeListSlot = kNoSlot;
  TransactionID = kNoPage;
  IsConfirmed = false;
  ColID = kNoPage;
  ItemsCount = 0;
  UsedBytes = 0;
  FragmentedBytes = 0;
  NextFreePosition = kPageHeaderSize;
  HighestIndex = kNoIndex;
  Constants::ENSURE(buffer_->Count() >= kPageSize, "must fit in this page");
  buffer_->Clear(kPageHeaderSize, kPageSize - kPageHeaderSize);
  buffer_->Write(static_cast<uint8_t>(PageType::Empty), ph::kPageType);
}

void BasePage::EnsureWritable() const {
  Constants::ENSURE(buffer_->ShareCounter.load() == -1, "page must be writable to support changes");
}

void BasePage::FailGet(uint8_t index) const {
  Constants::ENSURE(ItemsCount > 0, "should have items in this page");
  Constants::ENSURE(HighestIndex != kNoIndex, "should have at least 1 index in this page");
  Constants::ENSURE(index <= HighestIndex, "get only index below highest index");
  uint16_t position = buffer_->ReadUInt16(SlotPositionOffset(index));
  if (!IsValidPos(position))
    throw ZoltException::InvalidDatafileState(
        "invalid segment position in index footer: " + ToString() + "/" + std::to_string(index));
  throw ZoltException::InvalidDatafileState(
      "invalid segment length in index footer: " + ToString() + "/" + std::to_string(index));
}

BufferSlice BasePage::InternalInsert(uint16_t length, uint8_t& index) {
  bool new_slot = index == kNoIndex;
  EnsureWritable();
  Constants::ENSURE(length > 0, "must insert more than 0 bytes");
  Constants::ENSURE(FreeBytes() >= length + (new_slot ? kSlotSize : 0),
                    "length must be always lower than current free space");
  Constants::ENSURE(ItemsCount < kMaxItemsPerPage, "page full");
  Constants::ENSURE(FreeBytes() >= FragmentedBytes, "fragmented bytes must be at most free bytes");
  Constants::ENSURE(FreeBytes() + FooterSize() + NextFreePosition == FragmentedBytes + kPageSize,
                    "continuousBlock must be same as from NextFreePosition");

  if (FreeBytes() - FragmentedBytes - (new_slot ? kSlotSize : 0) < length)
    Defrag();
  if (index == kNoIndex)
    index = GetFreeIndex();
  if (index > HighestIndex || HighestIndex == kNoIndex) {
    Constants::ENSURE(index == static_cast<uint8_t>(HighestIndex + 1),
                      "new index must be next highest index");
    HighestIndex = index;
  }
  int position_offset = SlotPositionOffset(index);
  int length_offset = SlotLengthOffset(index);
  Constants::ENSURE(buffer_->ReadUInt16(position_offset) == 0,
                    "slot position must be empty before use");
  Constants::ENSURE(buffer_->ReadUInt16(length_offset) == 0,
                    "slot length must be empty before use");

  uint16_t position = NextFreePosition;
  buffer_->WriteUInt16(position, position_offset);
  buffer_->WriteUInt16(length, length_offset);
  ItemsCount++;
  UsedBytes += length;
  NextFreePosition += length;
  IsDirty = true;
  Constants::ENSURE(position + length <= kPageSize - kSlotSize - kSlotSize * HighestIndex,
                    "new buffer slice could not override footer area");
  return buffer_->Slice(position, length);
}

uint8_t BasePage::GetFreeIndex() {
  // A page without holes (the usual case while filling) needs no scan of its footer.
  if (HighestIndex != kNoIndex && ItemsCount != HighestIndex + 1) {
    for (int index = SlotSearchStart; index <= HighestIndex; ++index) {
      if (buffer_->ReadUInt16(SlotPositionOffset(static_cast<uint8_t>(index))) == 0) {
        SlotSearchStart = static_cast<uint8_t>(index + 1);
        return static_cast<uint8_t>(index);
      }
    }
  }
  return static_cast<uint8_t>(HighestIndex + 1);
}

void BasePage::Delete(uint8_t index) {
  EnsureWritable();
  int position_offset = SlotPositionOffset(index);
  int length_offset = SlotLengthOffset(index);
  uint16_t position = buffer_->ReadUInt16(position_offset);
  uint16_t length = buffer_->ReadUInt16(length_offset);
  Constants::ENSURE(IsValidPos(position), "invalid segment position");
  Constants::ENSURE(IsValidLen(length), "invalid segment length");

  buffer_->WriteUInt16(0, position_offset);
  buffer_->WriteUInt16(0, length_offset);
  ItemsCount--;
  UsedBytes -= length;
  buffer_->Clear(position, length);
  if (position + length == NextFreePosition) {
    NextFreePosition = position;
  } else {
    FragmentedBytes += length;
  }
  if (index == HighestIndex)
    UpdateHighestIndex();
  SlotSearchStart = 0;
  if (ItemsCount == 0) {
    Constants::ENSURE(HighestIndex == kNoIndex, "if there is no items, HighestIndex must be clear");
    Constants::ENSURE(UsedBytes == 0, "should be no bytes used in clean page");
    NextFreePosition = kPageHeaderSize;
    FragmentedBytes = 0;
  }
  IsDirty = true;
}

BufferSlice BasePage::Update(uint8_t index, uint16_t length) {
  EnsureWritable();
  Constants::ENSURE(length > 0, "must update more than 0 bytes");
  int position_offset = SlotPositionOffset(index);
  int length_offset = SlotLengthOffset(index);
  uint16_t position = buffer_->ReadUInt16(position_offset);
  uint16_t old_length = buffer_->ReadUInt16(length_offset);
  Constants::ENSURE(IsValidPos(position), "invalid segment position");
  Constants::ENSURE(IsValidLen(old_length), "invalid segment length");
  IsDirty = true;
  if (old_length == length)
    return buffer_->Slice(position, length);

  if (length > old_length) {
    buffer_->Clear(position, old_length);
    ItemsCount--;
    UsedBytes -= old_length;
    if (position + old_length == NextFreePosition) {
      NextFreePosition = position;
    } else {
      FragmentedBytes += old_length;
    }
    buffer_->WriteUInt16(0, position_offset);
    buffer_->WriteUInt16(0, length_offset);
    return InternalInsert(length, index);
  }

  uint16_t diff = old_length - length;
  if (position + old_length == NextFreePosition) {
    NextFreePosition -= diff;
  } else {
    FragmentedBytes += diff;
  }
  UsedBytes -= diff;
  buffer_->WriteUInt16(length, length_offset);
  buffer_->Clear(position + length, diff);
  return buffer_->Slice(position, length);
}

void BasePage::Defrag() {
  Constants::ENSURE(FragmentedBytes > 0, "do not call this when page has no fragmentation");
  EnsureWritable();
  Constants::ENSURE(HighestIndex < kNoIndex, "there is no items in this page to run defrag");

  std::vector<std::pair<uint16_t, uint8_t>> segments;  // position, slot
  for (int index = 0; index <= HighestIndex; ++index) {
    uint16_t position = buffer_->ReadUInt16(SlotPositionOffset(static_cast<uint8_t>(index)));
    if (position != 0) {
      Constants::ENSURE(IsValidPos(position), "invalid segment position");
      segments.emplace_back(position, static_cast<uint8_t>(index));
    }
  }
  std::sort(segments.begin(), segments.end());

  uint16_t next = kPageHeaderSize;
  uint8_t* base = buffer_->Array() + buffer_->Offset();
  for (auto [position, index] : segments) {
    uint16_t length = buffer_->ReadUInt16(SlotLengthOffset(index));
    Constants::ENSURE(IsValidLen(length), "invalid segment length");
    if (position != next) {
      Constants::ENSURE(next < position,
                        "current segment position must be greater than current empty space");
      std::memmove(base + next, base + position, length);
      buffer_->WriteUInt16(next, SlotPositionOffset(index));
    }
    next += length;
  }
  int end = kPageSize - FooterSize();
  buffer_->Clear(next, end - next);
  FragmentedBytes = 0;
  NextFreePosition = next;
}

void BasePage::UpdateHighestIndex() {
  Constants::ENSURE(HighestIndex < kNoIndex, "can run only if contains a valid HighestIndex");
  for (int index = HighestIndex - 1; index >= 0; --index) {
    uint16_t position = buffer_->ReadUInt16(SlotPositionOffset(static_cast<uint8_t>(index)));
    if (position != 0) {
      Constants::ENSURE(IsValidPos(position), "invalid segment position");
      HighestIndex = static_cast<uint8_t>(index);
      return;
    }
  }
  HighestIndex = kNoIndex;
}

std::string BasePage::ToString() const {
  std::string id = std::to_string(PageID);
  if (id.size() < 4)
    id.insert(0, 4 - id.size(), '0');
  return "PageID: " + id + " : " + PageTypeName(Type) + " (" + std::to_string(ItemsCount) +
         " Items)";
}

}  // namespace docdb
