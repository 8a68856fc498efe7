#pragma once
// One data block: byte 0 Extend (0 on a document's first block, 1 after), bytes 1-5 the address
// of the next block, then up to 8150 bytes of the document's BSON bytes. A view of its page's
// buffer: setters write straight into it and mark the page dirty.
#include <string>

#include "docdb/document/buffer_slice.h"
#include "docdb/document/page_address.h"

namespace docdb {

class DataPage;

class DataBlock {
 public:
  static constexpr int kExtend = 0;
  static constexpr int kNextBlock = 1;
  static constexpr int kDataStart = 6;
  static constexpr int kHeaderBytes = 6;
  static constexpr int kMaxDataBytes = 8150;  // 8160 - 4 slot bytes - 6 header bytes

  // Reads a block.
  DataBlock(DataPage* page, uint8_t index, BufferSlice segment);
  // Writes a new block's header.
  DataBlock(DataPage* page, uint8_t index, BufferSlice segment, bool extend, PageAddress next);

  void SetNextBlock(PageAddress next);

  DataPage* Page() const { return page_; }
  const BufferSlice& Segment() const { return segment_; }
  BufferSlice Buffer() const { return segment_.Slice(kDataStart, segment_.Count() - kDataStart); }
  bool Extend() const { return extend_; }
  PageAddress NextBlock() const { return next_block_; }
  PageAddress Position() const { return position_; }

  std::string ToString() const;

 private:
  DataPage* page_;
  BufferSlice segment_;
  PageAddress position_;
  bool extend_;
  PageAddress next_block_;
};

}  // namespace docdb
