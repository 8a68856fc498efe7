#pragma once
// A page of documents cut into data blocks. The page sits on one of its collection's five free
// lists by its free bytes (FreeIndexSlot).
#include <cstdint>

#include "docdb/engine/base_page.h"
#include "docdb/engine/data_block.h"

namespace docdb {

class DataPage : public BasePage {
 public:
  // Free-list classes: slot 0 from 7344 free bytes, 1 from 6120, 2 from 4896, 3 from 2448.
  static constexpr int kFreeSlotBounds[4] = {7344, 6120, 4896, 2448};

  explicit DataPage(PageBuffer* buffer);  // requires type Data
  DataPage(PageBuffer* buffer, uint32_t page_id);

  DataBlock GetBlock(uint8_t index);
  // A new block of `length` data bytes in a free slot, with the given Extend and no next block.
  DataBlock InsertBlock(int length, bool extend);
  // Resizes the block to `length` data bytes keeping its slot, Extend and NextBlock; a grown
  // block's data bytes are zero.
  DataBlock UpdateBlock(const DataBlock& block, int length);
  void DeleteBlock(uint8_t index) { Delete(index); }

  static uint8_t FreeIndexSlot(int free_bytes);
};

}  // namespace docdb
