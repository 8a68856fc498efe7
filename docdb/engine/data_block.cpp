/*
 * Keeps a block's header both in the page's bytes and in cached members. One constructor loads the
 * cache from the bytes; the other, like SetNextBlock, sets both and marks the page dirty.
 */
#include "docdb/engine/data_block.h"

#include "docdb/engine/data_page.h"

namespace docdb {

DataBlock::DataBlock(DataPage* page, uint8_t index, BufferSlice segment)
    : page_(page),
      segment_(segment),
      position_(page->PageID, index),
      extend_(segment.ReadBool(kExtend)),
      next_block_(segment.ReadPageAddress(kNextBlock)) {}

DataBlock::DataBlock(DataPage* page, uint8_t index, BufferSlice segment, bool extend,
                     PageAddress next)
    : page_(page),
      segment_(segment),
      position_(page->PageID, index),
      extend_(extend),
      next_block_(next) {
  segment_.Write(extend, kExtend);
  segment_.Write(next, kNextBlock);
  page_->IsDirty = true;
}

// Another DataBlock made earlier for this slot keeps its old cached address; call GetBlock again
// after linking.
void DataBlock::SetNextBlock(PageAddress next) {
  next_block_ = next;
  segment_.Write(next, kNextBlock);
  page_->IsDirty = true;
}

std::string DataBlock::ToString() const {
  return "Pos: [" + position_.ToString() + "] - Ext: [" + (extend_ ? "True" : "False") +
         "] - Next: [" + next_block_.ToString() + "] - Buffer: [" + Buffer().ToString() + "]";
}

}  // namespace docdb
