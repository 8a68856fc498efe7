#include "docdb/engine/index_shortcuts.h"

#include <algorithm>
#include <array>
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

// `start` shortened to what every key of `nodes` begins with, when all are texts; empty otherwise.
std::string SharedTextStart(std::string start, const std::vector<IndexShortcuts::Node>& nodes,
                            const Collation& collation) {
  for (const IndexShortcuts::Node& node : nodes) {
    if (start.empty())
      break;
    if (!node.Key.IsString())
      return {};
    start.resize(FoldedAsciiMatch(node.Key.AsString(), start, collation));
  }
  return start;
}

// The table's shared start and summaries worked out from its nodes alone.
void Summarise(IndexShortcuts::Table& table, const Collation& collation) {
  const std::vector<IndexShortcuts::Node>& nodes = table.Nodes;
  table.TextStart.clear();
  table.Summaries.clear();
  if (!nodes.empty() && nodes[0].Key.IsString()) {
    table.TextStart = SharedTextStart(
        FoldedAsciiStart(nodes[0].Key.AsString(), collation, kMaxTextStart), nodes, collation);
  }
  table.Summaries.reserve(nodes.size());
  for (const IndexShortcuts::Node& node : nodes) {
    std::optional<uint64_t> summary = KeySummary(node.Key, collation, table.TextStart.size());
    if (!summary) {
      table.Summaries.clear();
      return;
    }
    table.Summaries.push_back(*summary);
  }
}

void SampleSummaries(IndexShortcuts::Table& table) {
  table.SummaryTops.clear();
  for (size_t i = 0; i < table.Summaries.size(); i += IndexShortcuts::kSummaryStride)
    table.SummaryTops.push_back(table.Summaries[i]);
}

// The first summary at or above `wanted` (`upper`: above it), found through the sampled tops.
size_t SummaryBound(const IndexShortcuts::Table& table, uint64_t wanted, bool upper) {
  const std::vector<uint64_t>& tops = table.SummaryTops;
  auto top = upper ? std::upper_bound(tops.begin(), tops.end(), wanted)
                   : std::lower_bound(tops.begin(), tops.end(), wanted);
  auto index = static_cast<size_t>(top - tops.begin());
  if (index == 0)
    return 0;
  // Past the top before, up to and with the one found (which is already beyond `wanted`).
  auto first = table.Summaries.begin() +
               static_cast<std::ptrdiff_t>((index - 1) * IndexShortcuts::kSummaryStride + 1);
  auto last = index < tops.size()
                  ? table.Summaries.begin() +
                        static_cast<std::ptrdiff_t>(index * IndexShortcuts::kSummaryStride)
                  : table.Summaries.end();
  auto found =
      upper ? std::upper_bound(first, last, wanted) : std::lower_bound(first, last, wanted);
  return static_cast<size_t>(found - table.Summaries.begin());
}

bool NodeLess(const IndexShortcuts::Node& a, const IndexShortcuts::Node& b,
              const Collation& collation) {
  int order = a.Key.CompareTo(b.Key, collation);
  return order != 0 ? order < 0 : AddressLess(a.Address, b.Address);
}

// A stable radix sort by the summaries alone, a byte at a time from the lowest, skipping the bytes
// all of them share: a merge sorts thousands of nodes at once.
void SortBySummary(std::vector<std::pair<uint64_t, uint32_t>>& order) {
  std::vector<std::pair<uint64_t, uint32_t>> spare(order.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<size_t, 257> starts{};
    for (const auto& entry : order)
      ++starts[((entry.first >> shift) & 0xFF) + 1];
    if (std::find(starts.begin(), starts.end(), order.size()) != starts.end())
      continue;
    for (size_t byte = 1; byte < starts.size(); ++byte)
      starts[byte] += starts[byte - 1];
    for (const auto& entry : order)
      spare[starts[(entry.first >> shift) & 0xFF]++] = entry;
    order.swap(spare);
  }
}

// Sorts the nodes by key, then address, and gives their summaries past `skip` bytes in that
// order, or none when a key lacks one. The summaries decide all but ties, so that a large batch
// costs few whole compares and moves each node once.
std::vector<uint64_t> SortNodes(std::vector<IndexShortcuts::Node>& nodes,
                                const Collation& collation, size_t skip) {
  std::vector<std::pair<uint64_t, uint32_t>> order;
  order.reserve(nodes.size());
  bool summarised = true;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::optional<uint64_t> summary;
    if (summarised)
      summary = KeySummary(nodes[i].Key, collation, skip);
    summarised = summarised && summary.has_value();
    order.emplace_back(summary.value_or(0), static_cast<uint32_t>(i));
  }
  if (!summarised) {
    for (auto& entry : order)
      entry.first = 0;
  }
  SortBySummary(order);
  for (auto run = order.begin(); run != order.end();) {
    auto end = std::find_if(run + 1, order.end(),
                            [&](const auto& entry) { return entry.first != run->first; });
    if (end - run > 1) {
      std::sort(run, end, [&](const auto& a, const auto& b) {
        return NodeLess(nodes[a.second], nodes[b.second], collation);
      });
    }
    run = end;
  }
  std::vector<IndexShortcuts::Node> sorted;
  sorted.reserve(nodes.size());
  std::vector<uint64_t> summaries;
  if (summarised)
    summaries.reserve(nodes.size());
  for (const auto& [summary, index] : order) {
    sorted.push_back(std::move(nodes[index]));
    if (summarised)
      summaries.push_back(summary);
  }
  nodes = std::move(sorted);
  return summaries;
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
  size_t first = SummaryBound(table, *wanted, false);
  // Most keys' summaries are their own: a few steps find the end of the ties before a search.
  size_t last = first;
  while (last < all && last - first < 4 && summaries[last] == *wanted)
    ++last;
  if (last < all && summaries[last] == *wanted)
    last = SummaryBound(table, *wanted, true);
  return {first, last};
}

void IndexShortcuts::Remember(const IndexId& id, int level, std::vector<Node> nodes,
                              const Collation& collation, size_t linked) {
  std::lock_guard lock(mutex_);
  Shelf* shelf = Held(id);
  if (shelf == nullptr) {
    shelf = &shelves_
                 .insert_or_assign(ShelfKey(id.CollectionPage, id.Slot),
                                   Shelf(id.Head, collation, level))
                 .first->second;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].Levels > shelf->Level)
      AddPending(*shelf, std::move(nodes[i]), i + linked >= nodes.size(), collation);
  }
  // Once enough have gathered to pay for the copy. A met node that the table lacks is met again
  // by other walks until it is in it; a new node is linked once, and a walk that misses it takes
  // a step more, so more of them wait for a copy.
  size_t kept = shelf->Kept ? shelf->Kept->Nodes.size() : 0;
  size_t met = shelf->Pending.size() - shelf->Linked + shelf->MetAgain;
  if (met + shelf->Gone.size() >= std::max<size_t>(16, kept / 16) ||
      shelf->Linked >= std::max<size_t>(16, kept / 4))
    Merge(*shelf);
}

void IndexShortcuts::AddPending(Shelf& shelf, Node node, bool linked, const Collation& collation) {
  auto [at, added] = shelf.PendingAt.try_emplace(AddressKey(node.Address), shelf.Pending.size());
  if (!added) {
    const Node& held = shelf.Pending[at->second];
    if (!linked && held.Levels == node.Levels && held.Key.CompareTo(node.Key, collation) == 0) {
      ++shelf.MetAgain;
      return;
    }
    at->second = shelf.Pending.size();
  }
  shelf.Pending.push_back(std::move(node));
  shelf.Linked += linked ? 1 : 0;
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
  auto less = [&](const Node& a, const Node& b) { return NodeLess(a, b, shelf.Keys); };
  // New keys can only shorten the start the keys share. While it stays, the kept summaries hold
  // and only the new keys' are worked out: a table grows by many merges.
  Table table;
  table.TextStart = SharedTextStart(kept.TextStart, shelf.Pending, shelf.Keys);
  std::vector<uint64_t> fresh_summaries =
      SortNodes(shelf.Pending, shelf.Keys, table.TextStart.size());
  std::sort(shelf.Gone.begin(), shelf.Gone.end(), AddressLess);
  bool summaries_kept = !kept.Summaries.empty() && table.TextStart == kept.TextStart &&
                        fresh_summaries.size() == shelf.Pending.size();
  table.Nodes.reserve(kept.Nodes.size() + shelf.Pending.size());
  if (summaries_kept)
    table.Summaries.reserve(table.Nodes.capacity());
  // Counted for the new keys and the kept ones that leave only.
  size_t key_bytes = kept.KeyBytes;
  auto key_length = [](const Node& node) {
    return static_cast<size_t>(IndexNode::GetKeyLength(node.Key));
  };
  auto add = [&](const Node& node, uint64_t summary, bool fresh) {
    bool gone = !shelf.Gone.empty() &&
                std::binary_search(shelf.Gone.begin(), shelf.Gone.end(), node.Address, AddressLess);
    // A node met by several walks comes once; the kept entry comes first.
    if (gone || (!table.Nodes.empty() && table.Nodes.back().Address == node.Address)) {
      if (!fresh)
        key_bytes -= key_length(node);
      return;
    }
    table.Nodes.push_back(node);
    if (fresh)
      key_bytes += key_length(node);
    if (summaries_kept)
      table.Summaries.push_back(summary);
  };
  size_t old = 0;
  auto add_kept_before = [&](size_t end) {
    for (; old < end; ++old)
      add(kept.Nodes[old], summaries_kept ? kept.Summaries[old] : 0, false);
  };
  for (size_t i = 0; i < shelf.Pending.size(); ++i) {
    const Node& fresh = shelf.Pending[i];
    // Kept keys whose summaries lie below the new one's are below it, those above above it.
    size_t first = old;
    size_t last = kept.Nodes.size();
    if (summaries_kept) {
      auto [low, high] = std::equal_range(kept.Summaries.begin() + static_cast<std::ptrdiff_t>(old),
                                          kept.Summaries.end(), fresh_summaries[i]);
      first = static_cast<size_t>(low - kept.Summaries.begin());
      last = static_cast<size_t>(high - kept.Summaries.begin());
    }
    auto nodes = kept.Nodes.begin();
    add_kept_before(static_cast<size_t>(std::upper_bound(nodes + static_cast<std::ptrdiff_t>(first),
                                                         nodes + static_cast<std::ptrdiff_t>(last),
                                                         fresh, less) -
                                        nodes));
    add(fresh, summaries_kept ? fresh_summaries[i] : 0, true);
  }
  add_kept_before(kept.Nodes.size());
  bool outgrown = false;
  while (table.Nodes.size() > kMaxNodes || key_bytes > kMaxKeyBytes) {
    outgrown = true;
    ++shelf.Level;
    std::erase_if(table.Nodes, [&](const Node& node) { return node.Levels <= shelf.Level; });
    key_bytes = 0;
    for (const Node& node : table.Nodes)
      key_bytes += key_length(node);
  }
  table.KeyBytes = key_bytes;
  if (outgrown || !summaries_kept)
    Summarise(table, shelf.Keys);
  SampleSummaries(table);
  shelf.Kept = std::make_shared<const Table>(std::move(table));
  shelf.Pending.clear();
  shelf.PendingAt.clear();
  shelf.Linked = 0;
  shelf.MetAgain = 0;
  shelf.Gone.clear();
}

}  // namespace docdb
