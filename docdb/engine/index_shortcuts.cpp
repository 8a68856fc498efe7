#include "docdb/engine/index_shortcuts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "docdb/engine/index_node.h"
#include "docdb/engine/key_summary.h"

namespace docdb {
namespace {

bool AddressLess(PageAddress a, PageAddress b) {
  return a.PageID != b.PageID ? a.PageID < b.PageID : a.Index < b.Index;
}

// Texts of a table share at most this many first bytes that their summaries leave out.
constexpr size_t kMaxTextStart = 64;

// The start every key shares, when every key is a text.
std::string SharedTextStart(const std::vector<IndexShortcuts::Node>& nodes,
                            const Collation& collation) {
  std::string start;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const BsonValue& key = nodes[i].Key;
    if (!key.IsString())
      return {};
    std::string folded =
        FoldedAsciiStart(key.AsString(), collation, i == 0 ? kMaxTextStart : start.size());
    if (i == 0) {
      start = std::move(folded);
    } else {
      size_t shared = 0;
      while (shared < folded.size() && start[shared] == folded[shared])
        ++shared;
      start.resize(shared);
    }
    if (start.empty())
      return {};
  }
  return start;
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
  const std::vector<Node>& nodes = hint.Kept->Nodes;
  auto [from, to] = Undecided(*hint.Kept, value, collation);
  auto first = nodes.begin() + static_cast<std::ptrdiff_t>(from);
  auto last = nodes.begin() + static_cast<std::ptrdiff_t>(to);
  if (order == 1) {
    auto after =
        std::lower_bound(first, last, value, [&](const Node& node, const BsonValue& wanted) {
          return node.Key.CompareTo(wanted, collation) < 0;
        });
    if (after != nodes.begin())
      hint.Start = &*(after - 1);
    if (after != nodes.end())
      hint.Known = &*after;
  } else {
    auto before =
        std::upper_bound(first, last, value, [&](const BsonValue& wanted, const Node& node) {
          return node.Key.CompareTo(wanted, collation) > 0;
        });
    if (before != nodes.end())
      hint.Start = &*before;
    if (before != nodes.begin())
      hint.Known = &*(before - 1);
  }
  return hint;
}

std::pair<size_t, size_t> IndexShortcuts::Undecided(const Table& table, const BsonValue& value,
                                                    const Collation& collation) {
  const std::vector<uint64_t>& summaries = table.Summaries;
  const size_t all = table.Nodes.size();
  if (summaries.empty())
    return {0, all};
  size_t skip = 0;
  if (!table.TextStart.empty() && value.IsString()) {
    std::optional<int> side = CompareToStart(value.AsString(), table.TextStart, collation);
    if (!side)
      return {0, all};
    if (*side != 0)
      return *side < 0 ? std::pair<size_t, size_t>{0, 0} : std::pair<size_t, size_t>{all, all};
    skip = table.TextStart.size();
  }
  std::optional<uint64_t> wanted = KeySummary(value, collation, skip);
  if (!wanted)
    return {0, all};
  auto [first, last] = std::equal_range(summaries.begin(), summaries.end(), *wanted);
  return {static_cast<size_t>(first - summaries.begin()),
          static_cast<size_t>(last - summaries.begin())};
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
  size_t kept = shelf->Kept ? shelf->Kept->Nodes.size() : 0;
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
  const std::vector<Node> none;
  const std::vector<Node>& kept = shelf.Kept ? shelf.Kept->Nodes : none;
  auto less = [&](const Node& a, const Node& b) {
    int order = a.Key.CompareTo(b.Key, shelf.Keys);
    return order != 0 ? order < 0 : AddressLess(a.Address, b.Address);
  };
  std::sort(shelf.Pending.begin(), shelf.Pending.end(), less);
  std::sort(shelf.Gone.begin(), shelf.Gone.end(), AddressLess);
  std::vector<Node> merged;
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
  Table table{std::move(merged), {}, {}};
  table.TextStart = SharedTextStart(table.Nodes, shelf.Keys);
  table.Summaries.reserve(table.Nodes.size());
  for (const Node& node : table.Nodes) {
    std::optional<uint64_t> summary = KeySummary(node.Key, shelf.Keys, table.TextStart.size());
    if (!summary) {
      table.Summaries.clear();
      break;
    }
    table.Summaries.push_back(*summary);
  }
  shelf.Kept = std::make_shared<const Table>(std::move(table));
  shelf.Pending.clear();
  shelf.Gone.clear();
}

}  // namespace docdb
