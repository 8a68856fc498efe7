#pragma once
// Nodes of one upper level of each index's skip list, kept in memory for the whole file, so that a
// look-up or an insert can begin at the known node nearest its key instead of at the head: it then
// reads the few levels below that one instead of all of them. A look-up's snapshot is new, so each
// level skipped saves page look-ups, not only the steps. Look-ups fill the table with the nodes
// they meet on its level, and inserts that walk with the first node they link of each key (not
// keys that are arrays or documents).
//
// Only a hint: a walk checks the node it begins from in its own snapshot (the node may have been
// deleted, rolled back or its page reused since, and another version may not hold it at all).
// An entry that fails costs a walk from the head and is dropped, never a wrong answer. Safe for
// every thread of the file.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"
#include "docdb/document/page_address.h"

namespace docdb {

class IndexShortcuts {
 public:
  // At most this many nodes, and this many bytes of keys, per index: past either the table keeps
  // the level above instead.
  static constexpr size_t kMaxNodes = 65536;
  static constexpr size_t kMaxKeyBytes = 2 << 20;
  static constexpr size_t kSummaryStride = 64;

  struct Node {
    BsonValue Key;
    PageAddress Address;
    uint8_t Levels = 0;
  };
  // Sorted by key; every node has more levels than the table's level.
  struct Table {
    std::vector<Node> Nodes;
    // KeySummary of each node, when every key has one: searched first, as they lie far denser.
    std::vector<uint64_t> Summaries;
    // Every kSummaryStride-th summary, from the first: a search begins in this short list,
    // which stays in the processor's cache, and ends in one stride of the long one.
    std::vector<uint64_t> SummaryTops;
    // When every key is a text: the start they all share (FoldedAsciiStart's form), which the
    // summaries leave out.
    std::string TextStart;
    // The bytes of all keys as the index stores them, bounded by kMaxKeyBytes.
    size_t KeyBytes = 0;
  };
  // One index: its collection's page, its slot and its head (a new index in the slot has another).
  struct IndexId {
    uint32_t CollectionPage = 0;
    uint8_t Slot = 0;
    PageAddress Head;
  };
  // Where a walk toward a value may begin.
  struct Hint {
    std::shared_ptr<const Table> Kept;  // holds the entries below alive
    const Node* Start = nullptr;        // the nearest known node before the value, if any
    const Node* Known = nullptr;        // the known node after it, if any
    int Level = -1;                     // the level the table keeps; -1: no table yet
  };

  // For a walk in `order` (1 ascending from the head, -1 descending from the tail).
  Hint Find(const IndexId& id, const BsonValue& value, int order, const Collation& collation);
  // Nodes met on `level` that the table may lack, the last `linked` of them new nodes of the
  // index. `level` is the table's own when it has one; otherwise it becomes the level of the new
  // table.
  void Remember(const IndexId& id, int level, std::vector<Node> nodes, const Collation& collation,
                size_t linked = 0);
  // An entry that named no such node any more: gone from the table after a few such reports
  // (a walk that meets no new node does not fold them in).
  void Forget(const IndexId& id, PageAddress address);
  // Forgets every index of a collection, or one of them.
  void Drop(uint32_t collection_page);
  void Drop(uint32_t collection_page, uint8_t slot);

 private:
  // Walks read a table while new nodes gather beside it: they are folded in by copying it.
  struct Shelf {
    Shelf(PageAddress head, Collation keys, int level)
        : Head(head), Keys(std::move(keys)), Level(level) {}
    PageAddress Head;
    Collation Keys;
    int Level;
    std::shared_ptr<const Table> Kept;
    std::vector<Node> Pending;
    size_t Linked = 0;  // of Pending, the new nodes
    // Where each address lies in Pending, so that a node met again is held once; the meetings
    // past the first still count toward the next merge, as walks keep paying for the lack.
    std::unordered_map<uint64_t, size_t> PendingAt;
    size_t MetAgain = 0;
    std::vector<PageAddress> Gone;
  };
  static uint64_t ShelfKey(uint32_t collection_page, uint8_t slot) {
    return (static_cast<uint64_t>(collection_page) << 8) | slot;
  }
  static uint64_t AddressKey(PageAddress address) {
    return (static_cast<uint64_t>(address.PageID) << 8) | address.Index;
  }
  // Adds a node to the shelf's pending ones, unless it holds the same node (address and key).
  static void AddPending(Shelf& shelf, Node node, bool linked, const Collation& collation);
  // The shelf of the index, or none (also when the slot holds another index now).
  Shelf* Held(const IndexId& id);
  // Folds the pending nodes and the gone addresses into a new table.
  static void Merge(Shelf& shelf);
  // The nodes whose keys' order to `value` the summaries leave open: those before them are
  // below it and those after above. All of them without summaries.
  static std::pair<size_t, size_t> Undecided(const Table& table, const BsonValue& value,
                                             const Collation& collation);

  std::mutex mutex_;
  std::map<uint64_t, Shelf> shelves_;
};

}  // namespace docdb
