#include "docdb/engine/index_shortcuts.h"

#include <algorithm>
#include <utility>

#include "docdb/engine/index_node.h"

namespace docdb {
namespace {

bool AddressLess(PageAddress a, PageAddress b) {
  return a.PageID != b.PageID ? a.PageID < b.PageID : a.Index < b.Index;
}

// Gone addresses are folded in this soon: until then each look-up that begins at one pays a
// page read for nothing.
constexpr size_t kGoneBeforeMerge = 16;

}  // namespace

IndexShortcuts::Hint IndexShortcuts::Find(const IndexId& id, const BsonValue& value, int order,
                                          const Collation& collation) {
  Hint hint;
  {
    std::lock_guard lock(mutex_);
    Shelf* shelf = Held(id);
    if (shelf == nullptr)
      return hint;
    hint.Level = shelf->Level;
    hint.Kept = shelf->Kept;
  }
  if (hint.Kept == nullptr)
    return hint;
  const Table& nodes = *hint.Kept;
  if (order == 1) {
    auto after = std::lower_bound(nodes.begin(), nodes.end(), value,
                                  [&](const Node& node, const BsonValue& wanted) {
                                    return node.Key.CompareTo(wanted, collation) < 0;
                                  });
    if (after != nodes.begin())
      hint.Start = &*(after - 1);
    if (after != nodes.end())
      hint.Known = &*after;
  } else {
    auto before = std::upper_bound(nodes.begin(), nodes.end(), value,
                                   [&](const BsonValue& wanted, const Node& node) {
                                     return node.Key.CompareTo(wanted, collation) > 0;
                                   });
    if (before != nodes.end())
      hint.Start = &*before;
    if (before != nodes.begin())
      hint.Known = &*(before - 1);
  }
  return hint;
}

void IndexShortcuts::Remember(const IndexId& id, int level, std::vector<Node> nodes,
                              const Collation& collation) {
  std::lock_guard lock(mutex_);
  Shelf* shelf = Held(id);
  if (shelf == nullptr) {
    shelf = &shelves_
                 .insert_or_assign(ShelfKey(id.CollectionPage, id.Slot),
                                   Shelf(id.Head, collation, level))
                 .first->second;
  }
  for (Node& node : nodes) {
    if (node.Levels > shelf->Level)
      shelf->Pending.push_back(std::move(node));
  }
  // Once enough have gathered to pay for the copy.
  size_t kept = shelf->Kept ? shelf->Kept->size() : 0;
  if (shelf->Pending.size() + shelf->Gone.size() >= std::max<size_t>(16, kept / 4))
    Merge(*shelf);
}

void IndexShortcuts::Forget(const IndexId& id, PageAddress address) {
  std::lock_guard lock(mutex_);
  Shelf* shelf = Held(id);
  if (shelf == nullptr)
    return;
  shelf->Gone.push_back(address);
  if (shelf->Gone.size() >= kGoneBeforeMerge)
    Merge(*shelf);
}

void IndexShortcuts::Drop(uint32_t collection_page) {
  std::lock_guard lock(mutex_);
  shelves_.erase(shelves_.lower_bound(ShelfKey(collection_page, 0)),
                 shelves_.upper_bound(ShelfKey(collection_page, 0xFF)));
}

void IndexShortcuts::Drop(uint32_t collection_page, uint8_t slot) {
  std::lock_guard lock(mutex_);
  shelves_.erase(ShelfKey(collection_page, slot));
}

IndexShortcuts::Shelf* IndexShortcuts::Held(const IndexId& id) {
  auto found = shelves_.find(ShelfKey(id.CollectionPage, id.Slot));
  return found == shelves_.end() || found->second.Head != id.Head ? nullptr : &found->second;
}

void IndexShortcuts::Merge(Shelf& shelf) {
  const Table none;
  const Table& kept = shelf.Kept ? *shelf.Kept : none;
  auto less = [&](const Node& a, const Node& b) {
    int order = a.Key.CompareTo(b.Key, shelf.Keys);
    return order != 0 ? order < 0 : AddressLess(a.Address, b.Address);
  };
  std::sort(shelf.Pending.begin(), shelf.Pending.end(), less);
  std::sort(shelf.Gone.begin(), shelf.Gone.end(), AddressLess);
  Table merged;
  merged.reserve(kept.size() + shelf.Pending.size());
  auto add = [&](const Node& node) {
    if (std::binary_search(shelf.Gone.begin(), shelf.Gone.end(), node.Address, AddressLess))
      return;
    if (!merged.empty() && merged.back().Address == node.Address)
      return;  // met by several walks
    merged.push_back(node);
  };
  auto old = kept.begin();
  for (const Node& fresh : shelf.Pending) {
    for (; old != kept.end() && !less(fresh, *old); ++old)
      add(*old);
    add(fresh);
  }
  for (; old != kept.end(); ++old)
    add(*old);
  auto key_bytes = [&] {
    size_t bytes = 0;
    for (const Node& node : merged)
      bytes += static_cast<size_t>(IndexNode::GetKeyLength(node.Key));
    return bytes;
  };
  while (merged.size() > kMaxNodes || key_bytes() > kMaxKeyBytes) {
    ++shelf.Level;
    std::erase_if(merged, [&](const Node& node) { return node.Levels <= shelf.Level; });
  }
  shelf.Kept = std::make_shared<const Table>(std::move(merged));
  shelf.Pending.clear();
  shelf.Gone.clear();
}

}  // namespace docdb
