#pragma once
// The walk of IndexService::FindAll for a reader that wants only each node's first data block:
// the same nodes in the same order with the same errors, read straight from the nodes' bytes
// without building a node or its key. A node's page is looked up again once the snapshot's pages
// changed (as a safepoint between two calls makes them). One query's, on one thread.
#include <cstdint>
#include <string>

#include "docdb/document/page_address.h"
#include "docdb/engine/collection_index.h"
#include "docdb/engine/held_page.h"
#include "docdb/engine/index_page.h"
#include "docdb/engine/snapshot.h"

namespace docdb {

class IndexDataBlocks {
 public:
  // `index` stays valid until the first Next, which reads its sentinel.
  IndexDataBlocks(Snapshot& snapshot, const CollectionIndex& index, int order,
                  uint32_t max_items_count);

  // The next node's data block; false once past the last node.
  bool Next(PageAddress& data_block);
  Snapshot& GetSnapshot() const { return *snapshot_; }

 private:
  Snapshot* snapshot_;
  const CollectionIndex* index_;
  std::string name_;
  int order_;
  uint32_t max_items_count_;
  uint32_t steps_ = 0;
  bool started_ = false;
  PageAddress next_;
  HeldPage<IndexPage> page_;
};

}  // namespace docdb
