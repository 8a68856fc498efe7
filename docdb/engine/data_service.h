#pragma once
// Stores documents as chains of data blocks in one collection's data pages: cuts a document's
// BSON bytes into blocks of at most 8150 bytes, reads the chain back, rewrites it in place on
// update (the document keeps its address) and frees it on delete. Works on one snapshot; made
// fresh for each operation.
#include <cstdint>
#include <optional>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/buffer_slice.h"
#include "docdb/document/page_address.h"
#include "docdb/engine/held_page.h"
#include "docdb/engine/snapshot.h"

namespace docdb {

class DataService {
 public:
  static constexpr int32_t kMaxDocumentSize = 16683050;  // 2047 x 8150

  DataService(Snapshot& snapshot, uint32_t max_items_count);

  // ZoltException code 0 "Document size exceed 16683050 limit" beyond the limit.
  PageAddress Insert(const BsonDocument& document);
  void Update(PageAddress address, const BsonDocument& document);
  // The data parts of the chain's blocks, in order (slices of page buffers held by the
  // snapshot; valid until its next safepoint).
  std::vector<BufferSlice> Read(PageAddress address);
  // Read of a document that lies in one block, without the list: its data part; nullopt when
  // the chain goes on (or is empty), for Read.
  std::optional<BufferSlice> ReadSingle(PageAddress address);
  void Delete(PageAddress address);

 private:
  Snapshot& snapshot_;
  uint32_t max_items_count_;
  HeldPage<DataPage> last_page_;  // ReadSingle's
};

}  // namespace docdb
