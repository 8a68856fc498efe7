/*
 * Stores each document as a chain of blocks that may span pages. Insert and Update give
 * BufferWriter a callback that supplies the next block's buffer on demand, so the document is
 * serialized straight into the pages. Read and Delete follow the chain, with max_items_count_ as
 * the bound against loops. Whenever a block changes size, AddOrRemoveFreeDataList is called so
 * that the page's list matches its free bytes.
 */
#include "docdb/engine/data_service.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "docdb/document/buffer_writer.h"
#include "docdb/document/constants.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

DataService::DataService(Snapshot& snapshot, uint32_t max_items_count)
    : snapshot_(snapshot), max_items_count_(max_items_count) {}

namespace {

void CheckSize(int32_t length) {
  if (length > DataService::kMaxDocumentSize) {
    throw ZoltException(
        0, "Document size exceed " + std::to_string(DataService::kMaxDocumentSize) + " limit");
  }
}

}  // namespace

PageAddress DataService::Insert(const BsonDocument& document) {
  int32_t remaining = document.GetBytesCount(true);
  // Checked before a page is touched, so an oversized document leaves nothing half written.
  CheckSize(remaining);
  PageAddress first;
  PageAddress previous;
  int32_t pending = 0;  // bytes of the block handed out last, not yet written
  BufferWriter writer([&]() -> std::optional<BufferSlice> {
    // A block's bytes are subtracted only when the next one is asked for. A document of 20000
    // bytes gets blocks of 8150, 8150 and 3700.
    remaining -= pending;
    pending = 0;
    if (remaining <= 0)
      return std::nullopt;
    int n = std::min(remaining, DataBlock::kMaxDataBytes);
    DataPage* page = snapshot_.GetFreeDataPage(n + DataBlock::kHeaderBytes);
    DataBlock block = page->InsertBlock(n, !previous.IsEmpty());
    // A block's address is known only once it is inserted, so the link is written into the
    // previous block afterwards.
    if (!previous.IsEmpty()) {
      snapshot_.GetPage<DataPage>(previous.PageID)
          ->GetBlock(previous.Index)
          .SetNextBlock(block.Position());
    } else {
      first = block.Position();
    }
    previous = block.Position();
    snapshot_.AddOrRemoveFreeDataList(page);
    pending = n;
    return block.Buffer();
  });
  writer.WriteDocument(document, false);
  writer.Consume();
  return first;
}

// Rewrites the chain in place from its first block, whose address stays the same, so references to
// the document remain valid. The address must name an existing block.
void DataService::Update(PageAddress address, const BsonDocument& document) {
  int32_t remaining = document.GetBytesCount(true);
  CheckSize(remaining);
  PageAddress current = address;
  PageAddress last;
  bool last_has_next = false;
  int32_t pending = 0;
  BufferWriter writer([&]() -> std::optional<BufferSlice> {
    remaining -= pending;
    pending = 0;
    if (remaining <= 0)
      return std::nullopt;
    if (!current.IsEmpty()) {
      DataPage* page = snapshot_.GetPage<DataPage>(current.PageID);
      DataBlock block = page->GetBlock(current.Index);
      // A block can grow into its page's free bytes besides its own. With 1000 data bytes, 500
      // free and 3000 remaining it takes 1500 and leaves 1500 for the next block.
      int n = std::min(remaining, page->FreeBytes() + block.Buffer().Count());
      n = std::min(n, DataBlock::kMaxDataBytes);
      DataBlock updated = page->UpdateBlock(block, n);
      snapshot_.AddOrRemoveFreeDataList(page);
      last = updated.Position();
      last_has_next = !updated.NextBlock().IsEmpty();
      current = updated.NextBlock();
      pending = n;
      return updated.Buffer();
    }
    // The old chain is used up, so further blocks are appended to last; they are always
    // extensions, as the first block was reused.
    int n = std::min(remaining, DataBlock::kMaxDataBytes);
    DataPage* page = snapshot_.GetFreeDataPage(n + DataBlock::kHeaderBytes);
    DataBlock block = page->InsertBlock(n, true);
    snapshot_.GetPage<DataPage>(last.PageID)->GetBlock(last.Index).SetNextBlock(block.Position());
    last = block.Position();
    last_has_next = false;
    snapshot_.AddOrRemoveFreeDataList(page);
    pending = n;
    return block.Buffer();
  });
  writer.WriteDocument(document, false);
  writer.Consume();
  // A shorter document leaves old blocks over. If 20000 bytes in three blocks shrink to 5000, the
  // first holds them all and the other two are freed.
  if (last_has_next) {
    DataBlock block = snapshot_.GetPage<DataPage>(last.PageID)->GetBlock(last.Index);
    PageAddress rest = block.NextBlock();
    // The tail is cut off before it is deleted, so the kept chain does not point at freed slots.
    block.SetNextBlock(PageAddress::Empty());
    Delete(rest);
  }
}

// The slices are views of the page buffers in chain order, not copies. An empty address gives an
// empty vector.
std::vector<BufferSlice> DataService::Read(PageAddress address) {
  std::vector<BufferSlice> blocks;
  uint32_t counter = 0;
  PageAddress current = address;
  while (!current.IsEmpty()) {
    // With a limit of 3, a chain of three blocks is read and a fourth throws.
    if (counter++ >= max_items_count_)
      throw ZoltException::InvalidDatafileState("Detected loop in data Read(" + current.ToString() +
                                                ")");
    DataBlock block = snapshot_.GetPage<DataPage>(current.PageID)->GetBlock(current.Index);
    blocks.push_back(block.Buffer());
    current = block.NextBlock();
  }
  return blocks;
}

// No value means an empty address, a zero limit or a document of several blocks; for the last, use
// Read.
std::optional<BufferSlice> DataService::ReadSingle(PageAddress address) {
  if (address.IsEmpty() || max_items_count_ == 0)
    return std::nullopt;
  DataPage* page = last_page_.Get(snapshot_, address.PageID);
  BufferSlice segment = page->Get(address.Index);
  // The header read in place where it lies whole in the page's array, as a sound block's does:
  // a scan reads every document's.
  if (segment.Count() >= DataBlock::kDataStart &&
      segment.Offset() + DataBlock::kDataStart <= segment.ArrayLength()) {
    const uint8_t* next = segment.Array() + segment.Offset() + DataBlock::kNextBlock;
    uint32_t page_id;
    // The page number starts at byte 1 of the segment and may be unaligned, hence memcpy; the slot
    // index is the byte after it.
    std::memcpy(&page_id, next, sizeof(page_id));
    if (!PageAddress(page_id, next[4]).IsEmpty())
      return std::nullopt;
    return segment.Slice(DataBlock::kDataStart, segment.Count() - DataBlock::kDataStart);
  }
  DataBlock block(page, address.Index, segment);
  if (!block.NextBlock().IsEmpty())
    return std::nullopt;
  return block.Buffer();
}

void DataService::Delete(PageAddress address) {
  PageAddress current = address;
  uint32_t counter = 0;
  while (!current.IsEmpty()) {
    if (counter++ >= max_items_count_)
      throw ZoltException::InvalidDatafileState("Detected loop in data Delete(" +
                                                current.ToString() + ")");
    DataPage* page = snapshot_.GetPage<DataPage>(current.PageID);
    // The block caches its next address, which is why the chain can still be followed after its
    // slot is deleted.
    DataBlock block = page->GetBlock(current.Index);
    page->DeleteBlock(current.Index);
    snapshot_.AddOrRemoveFreeDataList(page);
    current = block.NextBlock();
  }
}

}  // namespace docdb
