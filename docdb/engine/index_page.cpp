#include "docdb/engine/index_page.h"

#include "docdb/document/constants.h"

namespace docdb {

IndexPage::IndexPage(PageBuffer* buffer) : BasePage(buffer) {
  Constants::ENSURE(Type == PageType::Index, "page type must be index page");
}

IndexPage::IndexPage(PageBuffer* buffer, uint32_t page_id)
    : BasePage(buffer, page_id, PageType::Index) {}

IndexNode IndexPage::GetIndexNode(uint8_t index) {
  return IndexNode(this, index, Get(index));
}

IndexNode IndexPage::InsertIndexNode(uint8_t slot, uint8_t levels, const BsonValue& key,
                                     PageAddress data_block, int length) {
  uint8_t index = kNoIndex;
  BufferSlice segment = InternalInsert(static_cast<uint16_t>(length), index);
  return IndexNode(this, index, segment, slot, levels, key, data_block);
}

void IndexPage::SetNodeLink(uint8_t index, int level, bool next, PageAddress address) {
  BufferSlice segment = Get(index);
  Constants::ENSURE(level < segment.ReadByte(IndexNode::kLevels), "out of index in level");
  segment.Write(address, IndexNode::kPrevNext + level * 10 + (next ? PageAddress::kSize : 0));
  IsDirty = true;
}

void IndexPage::SetNodeNextNode(uint8_t index, PageAddress address) {
  Get(index).Write(address, IndexNode::kNextNode);
  IsDirty = true;
}

uint8_t IndexPage::FreeIndexSlot(int free_bytes) {
  Constants::ENSURE(free_bytes >= 0, "freeBytes must be positive");
  return free_bytes >= kFreeBytesOnList ? 0 : 1;
}

}  // namespace docdb
