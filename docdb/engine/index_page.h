#pragma once
// A page of skip-list nodes of one index. It is on its index's free list (FreeListSlot 0) while
// it has at least 1400 free bytes, room for the largest node (1355 bytes).
#include <cstdint>

#include "docdb/engine/base_page.h"
#include "docdb/engine/index_node.h"

namespace docdb {

class IndexPage : public BasePage {
 public:
  static constexpr int kFreeBytesOnList = 1400;

  explicit IndexPage(PageBuffer* buffer);  // requires type Index
  IndexPage(PageBuffer* buffer, uint32_t page_id);

  IndexNode GetIndexNode(uint8_t index);
  IndexNodeStep GetIndexNodeStep(uint8_t index) { return IndexNodeStep(this, index, Get(index)); }
  // A new node with every link empty.
  IndexNode InsertIndexNode(uint8_t slot, uint8_t levels, const BsonValue& key,
                            PageAddress data_block, int length);
  void DeleteIndexNode(uint8_t index) { Delete(index); }
  // Sets one link of a stored node (its Next[level], else its Prev[level]) without reading the
  // node's key: linking a new node rewrites its neighbours' links and nothing else of them.
  void SetNodeLink(uint8_t index, int level, bool next, PageAddress address);
  // Sets the NextNode (the document's node in its next index) of a stored node.
  void SetNodeNextNode(uint8_t index, PageAddress address);

  static uint8_t FreeIndexSlot(int free_bytes);
};

}  // namespace docdb
