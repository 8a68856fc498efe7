/*
 * Next is a resumable walk: list_, page_id_ and slot_ hold its place between calls, and Page()
 * supplies the current page. A slot_ of 0 means the page has just been reached, which is when
 * Page() counts and checks it.
 */
#include "docdb/engine/collection_data_blocks.h"

#include <string>

#include "docdb/document/zolt_exception.h"
#include "docdb/engine/data_block.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {

CollectionDataBlocks::CollectionDataBlocks(Snapshot& snapshot, uint32_t max_items_count)
    : snapshot_(&snapshot),
      collection_page_(snapshot.GetCollectionPage()->PageID),
      lists_(snapshot.GetCollectionPage()->FreeDataPageList),
      // The file holds kMaxItemsPerPage items a page: a walk through more pages than it has loops.
      max_pages_(max_items_count / kMaxItemsPerPage) {}

bool CollectionDataBlocks::Next(PageAddress& data_block) {
  while (true) {
    if (page_id_ == kNoPage) {
      if (list_ == lists_.size())
        return false;
      // list_ moves on as soon as a head is taken, so the list being walked is list_ - 1, the
      // number Page() compares with.
      page_id_ = lists_[list_++];
      slot_ = 0;
      continue;
    }
    DataPage* page = Page();
    for (; page->HighestIndex != kNoIndex && slot_ <= page->HighestIndex; ++slot_) {
      auto slot = static_cast<uint8_t>(slot_);
      if (page->HasSegment(slot) && page->Get(slot).ReadByte(DataBlock::kExtend) == 0) {
        data_block = PageAddress(page_id_, slot);
        // Stepping on before returning stops the same document coming twice and keeps slot_ above
        // 0, so the next call skips the page checks.
        ++slot_;
        return true;
      }
    }
    page_id_ = page->NextPageID;
    slot_ = 0;
  }
}

DataPage* CollectionDataBlocks::Page() {
  if (slot_ > 0)
    return page_.Get(*snapshot_, page_id_);
  // The count runs across all the lists together: with max_pages_ 3, the fourth page throws.
  if (steps_++ >= max_pages_)
    throw ZoltException::InvalidDatafileState(
        "Detected loop in the data pages of collection page " + std::to_string(collection_page_));
  DataPage* page = page_.Get(*snapshot_, page_id_);
  if (page->ColID != collection_page_) {
    throw ZoltException::InvalidDatafileState(
        "Data page " + std::to_string(page_id_) + " on the free lists of collection page " +
        std::to_string(collection_page_) + " belongs to page " + std::to_string(page->ColID));
  }
  // A list that runs into another would give that list's documents twice.
  if (static_cast<size_t>(page->FreeListSlot) != list_ - 1) {
    throw ZoltException::InvalidDatafileState(
        "Data page " + std::to_string(page_id_) + " on free list " + std::to_string(list_ - 1) +
        " of collection page " + std::to_string(collection_page_) + " names list " +
        std::to_string(page->FreeListSlot));
  }
  return page;
}

}  // namespace docdb
