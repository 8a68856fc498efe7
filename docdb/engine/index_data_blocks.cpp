/*
 * Steps along level 0 of the index from one sentinel towards the other, handing out one data block
 * per call and keeping only the address of the next node between calls.
 */
#include "docdb/engine/index_data_blocks.h"

#include "docdb/document/zolt_exception.h"

namespace docdb {

IndexDataBlocks::IndexDataBlocks(Snapshot& snapshot, const CollectionIndex& index, int order,
                                 uint32_t max_items_count)
    : snapshot_(&snapshot), index_(&index), order_(order), max_items_count_(max_items_count) {}

bool IndexDataBlocks::Next(PageAddress& data_block) {
  if (!started_) {
    started_ = true;
    // Copied because index_ is not read after this first call, while the loop error still needs
    // the name.
    name_ = index_->Name;
    PageAddress sentinel = order_ == 1 ? index_->Head : index_->Tail;
    next_ = snapshot_->GetPage<IndexPage>(sentinel.PageID)
                ->GetIndexNode(sentinel.Index)
                .GetNextPrev(0, order_);
  }
  if (next_.IsEmpty())
    return false;
  // With a limit of 3, three steps pass and a fourth throws, even if it would only reach the
  // closing sentinel.
  if (steps_++ >= max_items_count_)
    throw ZoltException::InvalidDatafileState("Detected loop in FindAll(" + name_ + ")");
  IndexNodeStep node = page_.Get(*snapshot_, next_.PageID)->GetIndexNodeStep(next_.Index);
  if (node.KeyIsSentinel()) {
    next_ = PageAddress::Empty();
    return false;
  }
  next_ = node.GetNextPrev(0, order_);
  data_block = node.DataBlock();
  return true;
}

}  // namespace docdb
