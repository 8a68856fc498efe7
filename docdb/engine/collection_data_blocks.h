#pragma once
// The first data block of every document of a collection, page by page along the collection's
// five free lists, which hold every data page it has (dropping a collection frees its pages so):
// for a reader that wants each document once, in no order, without reading an index. A page is
// looked up again once the snapshot's pages changed (as a safepoint between two calls makes
// them). One query's, on one thread.
#include <array>
#include <cstdint>

#include "docdb/document/page_address.h"
#include "docdb/engine/collection_page.h"
#include "docdb/engine/data_page.h"
#include "docdb/engine/held_page.h"
#include "docdb/engine/snapshot.h"

namespace docdb {

class CollectionDataBlocks {
 public:
  // The snapshot holds the collection's page. ZoltException once the lists have given more pages
  // than a file of `max_items_count` items has (a loop), for a page on them that is not a data
  // page of the collection, or for one that names another of its lists (two lists joined).
  CollectionDataBlocks(Snapshot& snapshot, uint32_t max_items_count);

  // The next document's first block; false once past the last.
  bool Next(PageAddress& data_block);

 private:
  // The page at page_id_, checked when the walk reaches it.
  DataPage* Page();

  Snapshot* snapshot_;
  uint32_t collection_page_;
  std::array<uint32_t, CollectionPage::kFreeLists> lists_;
  size_t list_ = 0;
  uint32_t max_pages_;
  uint32_t steps_ = 0;
  uint32_t page_id_ = kNoPage;
  int slot_ = 0;
  HeldPage<DataPage> page_;
};

}  // namespace docdb
