#pragma once
// One sorted run of (key, address) items of a sort: its items one after another from offset 0,
// each key in the index-key encoding followed by the 5-byte address. It lives in the sort's
// buffer or, once spilled, at a position of the sort storage, read back page by page.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "docdb/document/bson_value.h"
#include "docdb/document/buffer_reader.h"
#include "docdb/document/collation.h"
#include "docdb/document/page_address.h"
#include "docdb/engine/stream.h"

namespace docdb {

using SortItem = std::pair<BsonValue, PageAddress>;

class SortContainer {
 public:
  static constexpr int kSortKeyLimit = 1023;

  SortContainer(const Collation& collation, int container_size);

  // Sorts the chunk (stable; descending for order -1) and writes it into `buffer` from 0.
  // ZoltException 111 for a key longer than 1023 bytes.
  void Insert(std::vector<SortItem>& chunk, int order, std::vector<uint8_t>& buffer);
  // Reads from `buffer` (nullptr: from `stream` at Position, one page at a time).
  void InitializeReader(Stream* stream, std::vector<uint8_t>* buffer, bool utc_date);
  bool MoveNext();

  int64_t Position = -1;
  bool IsEOF = false;
  SortItem Current;

 private:
  const Collation& collation_;
  int container_size_;
  int remaining_ = 0;
  int read_position_ = 0;
  std::vector<uint8_t> page_;
  std::unique_ptr<BufferReader> reader_;
};

}  // namespace docdb
