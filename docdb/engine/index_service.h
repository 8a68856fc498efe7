#pragma once
// The skip-list indexes of one collection: creates an index (head and tail sentinel nodes with
// 32 levels), adds a document's keys, finds keys by value or order, deletes a document's nodes
// and drops an index. Works on one snapshot; made fresh for each use. Key comparison is
// BsonValue::CompareTo with the database's collation.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"
#include "docdb/engine/collection_index.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/index_node.h"
#include "docdb/engine/index_page.h"
#include "docdb/engine/snapshot.h"

namespace docdb {

class IndexService {
 public:
  static constexpr int kMaxLevels = 32;
  static constexpr int kMaxIndexKeyLength = 1023;

  IndexService(Snapshot& snapshot, const Collation& collation, uint32_t max_items_count);

  const Collation& GetCollation() const { return collation_; }
  Snapshot& GetSnapshot() const { return snapshot_; }
  uint32_t MaxItemsCount() const { return max_items_count_; }

  CollectionIndex& CreateIndex(const std::string& name, const std::string& expression, bool unique);
  // Levels for a new node: 1 + the number of consecutive 1 bits of a random number, at most 32.
  static uint8_t Flip();
  static uint8_t FlipBits(int32_t random);
  // ZoltException 111 for a key of 1024 bytes or more; 110 for a duplicate in a unique index.
  IndexNode AddNode(CollectionIndex& index, const BsonValue& key, PageAddress data_block,
                    uint8_t levels, std::optional<IndexNode> last);
  // The node at an address; none for the empty address.
  std::optional<IndexNode> GetNode(PageAddress address);
  // Next[level] (else Prev[level]) of the node at `at` becomes `address`.
  void SetLink(PageAddress at, int level, bool next, PageAddress address) {
    snapshot_.GetPage<IndexPage>(at.PageID)->SetNodeLink(at.Index, level, next, address);
  }
  Generator<IndexNode> GetNodeList(PageAddress address);

  void DeleteAll(PageAddress pk);
  // Removes the chain's nodes whose address is in `to_delete`; returns the last node left.
  IndexNode DeleteList(PageAddress pk, const std::set<std::pair<uint32_t, uint8_t>>& to_delete);
  void DeleteSingleNode(const IndexNode& node, CollectionIndex& index);
  // Unlinks every node of the index from its documents' node chains and frees the index's
  // pages into the transaction's deleted-page chain; a page that also holds nodes of another
  // index keeps those and is re-filed on that index's free list. `safepoint` runs between
  // documents.
  void DropIndex(CollectionIndex& index, const std::function<void()>& safepoint = {});

  // Every node in key order, sentinels excluded (lazy).
  Generator<IndexNode> FindAll(const CollectionIndex& index, int order);
  void FindAll(const CollectionIndex& index, int order,
               const std::function<bool(const IndexNode&)>& visitor);
  // The first node with the value in the order's direction (so equal keys follow it in index
  // order), or with `sibling` the nearest beyond it; a unique index's node as soon as it is met.
  std::optional<IndexNode> Find(const CollectionIndex& index, const BsonValue& value, bool sibling,
                                int order);

 private:
  // A key at or beyond the last one (ascending ids, times) goes right before the tail: its
  // neighbours on every level are the tail's Prev links, found without a walk. False, with
  // nothing changed, when the key belongs elsewhere.
  bool LinkAtEnd(CollectionIndex& index, const BsonValue& key, IndexNode& node, uint8_t levels);
  IndexNodeStep GetStep(PageAddress address);
  // The step at `address`, reached from `from`: a link within the same page needs no lookup.
  IndexNodeStep GetStep(PageAddress address, const IndexNodeStep& from);
  // The pages of the two nodes a walk step loads ahead (nullptr: not held), either of which the
  // next step reads.
  struct PagesAhead {
    IndexPage* right = nullptr;
    IndexPage* down = nullptr;
  };
  // As above, without a lookup when the node lies on a page found ahead.
  IndexNodeStep GetStep(PageAddress address, const IndexNodeStep& from, const PagesAhead& ahead);
  // Starts loading the node at `address`, one the walk may step to next, so that its slot and
  // bytes arrive while the current step compares; only on pages the snapshot holds already,
  // the one returned (nullptr when not held).
  IndexPage* PrefetchStep(PageAddress address, const IndexNodeStep& from) const;
  // Links the node where a walk finds its place: from the known node nearest before the key
  // when the file's shortcuts hold one (a level or two to walk instead of all of them), else from
  // the head. The new node joins the shortcuts.
  void LinkByWalk(CollectionIndex& index, const BsonValue& key, IndexNode& node, uint8_t levels);
  // Links the node's levels above `top`, which a walk that began at a shortcut did not reach:
  // on each, the node follows the nearest node before it on the level below that reaches so high.
  // `left` is where the walk ended on `top`.
  void LinkAbove(const CollectionIndex& index, IndexNode& node, uint8_t levels, int top,
                 IndexNodeStep left, uint32_t& steps);
  // The node goes between `left` and its next node on `level`.
  void LinkAfter(const CollectionIndex& index, IndexNode& node, int level,
                 const IndexNodeStep& left);
  // The index of the page's first node outside `dropped_slot`; none when it has no other node.
  static CollectionIndex* OwnerOf(const std::vector<CollectionIndex*>& slots, IndexPage& page,
                                  uint8_t dropped_slot);
  // The head of the index free list that holds the page (found through its Prev links).
  uint32_t& ListHolding(const std::vector<CollectionIndex*>& slots, const IndexPage& page);

  Snapshot& snapshot_;
  const Collation& collation_;
  uint32_t max_items_count_;
};

}  // namespace docdb
