#pragma once
// One sorted run of (key, address) items of a sort: its items one after another from offset 0,
// each a byte that tells whether its key is the one before it again, the key in the index-key
// encoding unless it is, the 5-byte address and, in a run that carries payloads, the payload's
// 4-byte length and its bytes. It lives in the sort's buffer or, once
// spilled, at a position of the sort storage, read back page by page.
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

// An item of a sort. The payload is what a sort that carries payloads keeps with the item (the
// bytes of its document, say); empty for none.
struct SortItem {
  SortItem() = default;
  SortItem(BsonValue key, PageAddress address, std::vector<uint8_t> payload = {})
      : Key(std::move(key)), Address(address), Payload(std::move(payload)) {}

  BsonValue Key;
  PageAddress Address;
  std::vector<uint8_t> Payload;
};

// A chunk of a sort's input as a container takes it: the items without their payloads, which
// lie one after another in one buffer (item i's up to ends[i], from ends[i - 1] or 0), so that a
// run gathers them in key order from one place rather than from an allocation each.
struct SortChunk {
  std::vector<SortItem> items;
  std::vector<uint8_t> payloads;
  std::vector<uint32_t> ends;

  // Takes the item; its payload's allocation is given back at once, for the next item's.
  void Add(SortItem&& item) {
    payloads.insert(payloads.end(), item.Payload.begin(), item.Payload.end());
    ends.push_back(static_cast<uint32_t>(payloads.size()));
    std::vector<uint8_t>().swap(item.Payload);
    items.push_back(std::move(item));
  }
  void Clear() {
    items.clear();
    payloads.clear();
    ends.clear();
  }
};

// The order of sort keys under a collation, as BsonValue::CompareTo gives it, made cheap for the
// common keys: a text is folded once into its first 16 bytes (when they are ASCII) and an Int32
// into one number, so most comparisons are of two integers and need no walk of the values.
class SortKeyOrder {
 public:
  struct Prefix {
    uint64_t high = 0;
    uint64_t low = 0;
    uint32_t length = 0;
    uint8_t kind = 0;  // 0: compare the values; kText, kInt32
  };

  explicit SortKeyOrder(const Collation& collation);
  Prefix Make(const BsonValue& key) const;
  // Whether the prefix alone decides the key's order against every key with a deciding prefix
  // of its kind: two such keys are equal exactly when their prefixes are.
  static bool Decides(const Prefix& prefix) {
    return prefix.kind == kInt32 || (prefix.kind == kText && prefix.length <= kTextPrefix);
  }
  // -1, 0 or 1, as a.CompareTo(b, collation).
  int Compare(const BsonValue& a, const Prefix& pa, const BsonValue& b, const Prefix& pb) const {
    if (pa.kind != 0 && pa.kind == pb.kind) {
      if (pa.high != pb.high)
        return pa.high < pb.high ? -1 : 1;
      if (pa.low != pb.low)
        return pa.low < pb.low ? -1 : 1;
      if (pa.kind == kInt32)
        return 0;
      // Texts no longer than the prefix that fold alike differ at most by trailing NULs.
      if (pa.length <= kTextPrefix && pb.length <= kTextPrefix)
        return pa.length == pb.length ? 0 : (pa.length < pb.length ? -1 : 1);
    }
    return a.CompareTo(b, collation_);
  }

 private:
  static constexpr uint8_t kText = 1;
  static constexpr uint8_t kInt32 = 2;
  static constexpr uint32_t kTextPrefix = 16;

  const Collation& collation_;
  bool texts_ = false;  // the collation compares texts by (folded) bytes
  bool fold_case_ = false;
};

class SortContainer {
 public:
  static constexpr int kSortKeyLimit = 1023;

  SortContainer(const Collation& collation, int container_size, bool payloads);

  // The most bytes the item takes in a run.
  static int EntryLength(const SortItem& item, bool payloads);
  // Writes the chunk into `buffer` from 0 in key order (stable; descending for order -1).
  // ZoltException 111 for a key longer than 1023 bytes.
  void Insert(const SortChunk& chunk, int order, std::vector<uint8_t>& buffer);
  // Reads from `buffer` (nullptr: from `stream` at Position, one page at a time).
  void InitializeReader(Stream* stream, std::vector<uint8_t>* buffer, bool utc_date);
  bool MoveNext();
  // Whether Current's key is equal to the key of the item before it in the run (Current not
  // being the first).
  bool KeyEqualsLast() const;
  // Whether Current's key was written as the one before it again (the same bytes).
  bool KeyRepeated() const { return repeated_; }

  int64_t Position = -1;
  bool IsEOF = false;
  SortItem Current;
  SortKeyOrder::Prefix CurrentPrefix;

 private:
  // Small entries sort faster than the items.
  struct Entry {
    SortKeyOrder::Prefix prefix;
    uint32_t index;
  };
  // The stable sort of the entries for a chunk of a few distinct keys, all deciding their order
  // by prefix or null (a grouping's, most often): each key's entries gathered in input order
  // behind the keys in key order, with a comparison per pair of keys rather than per pair of
  // entries. False, with the entries as they were, for any other chunk.
  bool GatherByKey(const std::vector<SortItem>& chunk, std::vector<Entry>& entries,
                   int order) const;
  // Whether two keys are one value of one kind, so that one read of the first gives the second
  // (texts, Int32s and nulls: a grouping's keys; false for any other).
  static bool SameKey(const BsonValue& a, const BsonValue& b);
  // Equal prefixes: those of one key always are.
  static bool SamePrefix(const SortKeyOrder::Prefix& a, const SortKeyOrder::Prefix& b);

  static constexpr uint8_t kNewKey = 0;
  static constexpr uint8_t kRepeatedKey = 1;

  SortKeyOrder order_;
  int container_size_;
  bool payloads_;
  int remaining_ = 0;
  // The key before Current's when Current's was read; Current's own while it repeats it.
  bool repeated_ = false;
  BsonValue last_key_;
  SortKeyOrder::Prefix last_prefix_;
  int read_position_ = 0;
  std::vector<uint8_t> page_;
  std::unique_ptr<BufferReader> reader_;
};

}  // namespace docdb
