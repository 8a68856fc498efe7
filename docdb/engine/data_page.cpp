/*
 * Puts the data block layout on top of the base page's segments. Callers give lengths in data
 * bytes, and the header bytes are added here before the base page allocates or resizes.
 */
#include "docdb/engine/data_page.h"

#include "docdb/document/constants.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

DataPage::DataPage(PageBuffer* buffer) : BasePage(buffer) {
  if (Type != PageType::Data)
    throw ZoltException::InvalidDatafileState("Page type must be data page: " + PageTypeName(Type));
}

DataPage::DataPage(PageBuffer* buffer, uint32_t page_id)
    : BasePage(buffer, page_id, PageType::Data) {}

DataBlock DataPage::GetBlock(uint8_t index) {
  return DataBlock(this, index, Get(index));
}

DataBlock DataPage::InsertBlock(int length, bool extend) {
  uint8_t index = kNoIndex;
  BufferSlice segment =
      InternalInsert(static_cast<uint16_t>(length + DataBlock::kHeaderBytes), index);
  return DataBlock(this, index, segment, extend, PageAddress::Empty());
}

DataBlock DataPage::UpdateBlock(const DataBlock& block, int length) {
  // The resized segment may differ from the old one, so the header is written again from the
  // values cached in block, and callers must go on with the returned block.
  BufferSlice segment =
      Update(block.Position().Index, static_cast<uint16_t>(length + DataBlock::kHeaderBytes));
  return DataBlock(this, block.Position().Index, segment, block.Extend(), block.NextBlock());
}

uint8_t DataPage::FreeIndexSlot(int free_bytes) {
  if (free_bytes < 0)
    throw ZoltException::InvalidDatafileState("FreeBytes must be positive: " +
                                              std::to_string(free_bytes));
  // Bounds fall from slot to slot, so the first one met decides: 7344 gives 0, 7343 gives 1 and
  // 2447 gives 4.
  for (uint8_t slot = 0; slot < 4; ++slot) {
    if (free_bytes >= kFreeSlotBounds[slot])
      return slot;
  }
  return 4;
}

}  // namespace docdb
