#include "docdb/engine/index_service.h"

#include <mutex>
#include <random>
#include <typeinfo>
#include <utility>

#include "docdb/document/constants.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/held_page.h"
#include "docdb/engine/index_shortcut_walk.h"

namespace docdb {
namespace {

int32_t NextRandom() {
  static std::mutex mutex;
  static std::mt19937 generator(0);
  std::lock_guard lock(mutex);
  return static_cast<int32_t>(generator() & 0x7FFFFFFF);
}

}  // namespace

IndexService::IndexService(Snapshot& snapshot, const Collation& collation, uint32_t max_items_count)
    : snapshot_(snapshot), collation_(collation), max_items_count_(max_items_count) {}

uint8_t IndexService::FlipBits(int32_t random) {
  uint8_t levels = 1;
  for (int bit = 0; bit < 31 && ((random >> bit) & 1) == 1 && levels < kMaxLevels; ++bit)
    levels++;
  return levels;
}

uint8_t IndexService::Flip() {
  return FlipBits(NextRandom());
}

std::optional<IndexNode> IndexService::GetNode(PageAddress address) {
  if (address.IsEmpty())
    return std::nullopt;
  return snapshot_.GetPage<IndexPage>(address.PageID)->GetIndexNode(address.Index);
}

CollectionIndex& IndexService::CreateIndex(const std::string& name, const std::string& expression,
                                           bool unique) {
  int key_length = 0;
  int length = IndexNode::GetNodeLength(kMaxLevels, BsonValue::MinValue, key_length);
  IndexPage* page = snapshot_.NewPage<IndexPage>();
  CollectionIndex& index =
      snapshot_.GetCollectionPage()->InsertCollectionIndex(name, expression, unique);
  IndexNode head =
      page->InsertIndexNode(index.Slot, kMaxLevels, BsonValue::MinValue, PageAddress(), length);
  IndexNode tail =
      page->InsertIndexNode(index.Slot, kMaxLevels, BsonValue::MaxValue, PageAddress(), length);
  head.SetNext(0, tail.Position());
  tail.SetPrev(0, head.Position());
  index.FreeIndexPageList = page->PageID;
  index.Head = head.Position();
  index.Tail = tail.Position();
  page->FreeListSlot = 0;
  return index;
}

IndexNode IndexService::AddNode(CollectionIndex& index, const BsonValue& key,
                                PageAddress data_block, uint8_t levels,
                                std::optional<IndexNode> last) {
  int key_length = 0;
  int length = IndexNode::GetNodeLength(levels, key, key_length);
  if (key_length > kMaxIndexKeyLength) {
    throw ZoltException(
        ZoltException::INVALID_INDEX_KEY,
        "Index key must be less than " + std::to_string(kMaxIndexKeyLength) + " bytes.");
  }
  IndexPage* page = snapshot_.GetFreeIndexPage(length, index.FreeIndexPageList);
  IndexNode node = page->InsertIndexNode(index.Slot, levels, key, data_block, length);
  if (!LinkAtEnd(index, key, node, levels))
    LinkByWalk(index, key, node, levels);
  if (last) {
    Constants::ENSURE(last->NextNode().IsEmpty(), "last index node must point to null");
    PageAddress at = last->Position();
    snapshot_.GetPage<IndexPage>(at.PageID)->SetNodeNextNode(at.Index, node.Position());
  }
  snapshot_.AddOrRemoveFreeIndexList(page, index.FreeIndexPageList);
  return node;
}

bool IndexService::LinkAtEnd(CollectionIndex& index, const BsonValue& key, IndexNode& node,
                             uint8_t levels) {
  // Only links and one key comparison are needed: the nodes are read as walk steps. The left
  // neighbours' pages and slots go in arrays that start uninitialised: most keys of an index
  // filled in random order leave at the first comparison.
  IndexPage* before_pages[kMaxLevels];
  uint8_t before_slots[kMaxLevels];
  IndexNodeStep tail = GetStep(index.Tail);
  for (int level = 0; level < levels; ++level) {
    PageAddress address = tail.GetNextPrev(level, -1);
    IndexNodeStep left = GetStep(address.IsEmpty() ? index.Head : address);
    PageAddress next = left.Next(level);
    if (!next.IsEmpty() && next != index.Tail)
      return false;  // links that do not meet at the tail: let the walk decide
    if (level == 0) {
      int diff = left.CompareKeyTo(key, collation_);
      if (diff == 1 || (diff == 0 && index.Unique))
        return false;
    }
    before_pages[level] = left.Page();
    before_slots[level] = left.Position().Index;
  }
  for (int level = 0; level < levels; ++level) {
    node.SetNext(level, index.Tail);
    node.SetPrev(level, PageAddress(before_pages[level]->PageID, before_slots[level]));
    before_pages[level]->SetNodeLink(before_slots[level], level, true, node.Position());
    tail.Page()->SetNodeLink(index.Tail.Index, level, false, node.Position());
  }
  return true;
}

namespace {

// Steps on a walk's first level from a shortcut before it climbs on the nodes' own upper links:
// a longer stretch is one the table lacks (a new table, nodes linked at the end of the index).
constexpr int kStretchBeforeClimb = 4;

}  // namespace

void IndexService::LinkByWalk(CollectionIndex& index, const BsonValue& key, IndexNode& node,
                              uint8_t levels) {
  // Arrays and documents walk from the head: their whole compares in the table's search and
  // merges cost more than a start near the key spares.
  std::optional<ShortcutWalk> shortcut;
  if (!key.IsArray() && !key.IsDocument())
    shortcut.emplace(snapshot_, index, collation_, key, 1);
  // A key the table holds already goes after all its equal keys, which a walk from the head
  // passes on the upper levels. The table has a node of that key: it learns nothing here.
  const bool known_key = shortcut && shortcut->KnowsKey();
  std::optional<IndexNodeStep> start;
  if (shortcut && !known_key)
    start = shortcut->Begin();
  IndexNodeStep left = start ? *start : GetStep(index.Head);
  if (shortcut && !start)
    shortcut->FromEnd(left);
  int top = start ? shortcut->StartLevel(*start) : kMaxLevels - 1;
  std::optional<IndexNodeStep> top_left;
  uint32_t steps = 0;
  int stretch = 0;
  bool equal_met = false;
  PageAddress passed_over;  // the node that ended the level above (as in Find)
  PagesAhead ahead;
  for (int level = top; level >= 0; --level) {
    PageAddress right_address = left.Next(level);
    while (!right_address.IsEmpty() && right_address != index.Tail &&
           right_address != passed_over) {
      if (start && level == top && stretch >= kStretchBeforeClimb && left.Levels() > level + 1) {
        top = ++level;
        stretch = 0;
        right_address = left.Next(level);
        continue;
      }
      if (steps++ >= max_items_count_)
        throw ZoltException::InvalidDatafileState("Detected loop in AddNode(" +
                                                  node.Position().ToString() + ")");
      IndexNodeStep right = GetStep(right_address, left, ahead);
      // Memory latency binds the walk: both ways on are loaded while this step compares (going
      // down to this node again needs no load).
      ahead.right = PrefetchStep(right.Next(level), right);
      if (level > 0 && left.Next(level - 1) != right_address)
        ahead.down = PrefetchStep(left.Next(level - 1), left);
      int diff = right.CompareKeyTo(key, collation_);
      if (diff == 0 && index.Unique)
        throw ZoltException::IndexDuplicateKey(index.Name, key);
      if (diff == 1) {
        passed_over = right_address;
        break;
      }
      equal_met = equal_met || diff == 0;
      left = right;
      right_address = left.Next(level);
      ++stretch;
    }
    if (level == top)
      top_left = left;
    if (level < levels)
      LinkAfter(index, node, level, left);
  }
  if (levels - 1 > top)
    LinkAbove(index, node, levels, top, *top_left, steps);
  // Only a key's first node: the table needs one to begin walks beside it. The nodes the walk
  // met are not handed on: folding in those the table lacks (repeats of a key, nodes linked at
  // the end) costs a load of inserts more in merges than its walks would save, and look-ups
  // hand them on.
  if (shortcut) {
    if (!known_key && !equal_met)
      shortcut->Learn(node);
    shortcut->End();
  }
}

void IndexService::LinkAbove(const CollectionIndex& index, IndexNode& node, uint8_t levels, int top,
                             IndexNodeStep left, uint32_t& steps) {
  for (int level = top + 1; level < levels; ++level) {
    while (left.Levels() <= level) {
      if (steps++ >= max_items_count_)
        throw ZoltException::InvalidDatafileState("Detected loop in AddNode(" +
                                                  node.Position().ToString() + ")");
      PageAddress before = left.GetNextPrev(level - 1, -1);
      if (before.IsEmpty())
        throw ZoltException::InvalidDatafileState("Index node " + left.Position().ToString() +
                                                  " has no previous node on level " +
                                                  std::to_string(level - 1));
      left = GetStep(before, left);
    }
    LinkAfter(index, node, level, left);
  }
}

void IndexService::LinkAfter(const CollectionIndex& index, IndexNode& node, int level,
                             const IndexNodeStep& left) {
  PageAddress next = left.Next(level).IsEmpty() ? index.Tail : left.Next(level);
  node.SetNext(level, next);
  node.SetPrev(level, left.Position());
  left.Page()->SetNodeLink(left.Position().Index, level, true, node.Position());
  SetLink(next, level, false, node.Position());
}

IndexNodeStep IndexService::GetStep(PageAddress address) {
  return snapshot_.GetPage<IndexPage>(address.PageID)->GetIndexNodeStep(address.Index);
}

IndexNodeStep IndexService::GetStep(PageAddress address, const IndexNodeStep& from) {
  IndexPage* page = address.PageID == from.Position().PageID
                        ? from.Page()
                        : snapshot_.GetPage<IndexPage>(address.PageID);
  return page->GetIndexNodeStep(address.Index);
}

IndexNodeStep IndexService::GetStep(PageAddress address, const IndexNodeStep& from,
                                    const PagesAhead& ahead) {
  for (IndexPage* page : {ahead.right, ahead.down}) {
    if (page != nullptr && page->PageID == address.PageID)
      return page->GetIndexNodeStep(address.Index);
  }
  return GetStep(address, from);
}

IndexPage* IndexService::PrefetchStep(PageAddress address, const IndexNodeStep& from) const {
  if (address.IsEmpty())
    return nullptr;
  IndexPage* page = from.Page();
  if (address.PageID != page->PageID) {
    BasePage* held = snapshot_.FindHeldPage(address.PageID);
    if (held == nullptr || typeid(*held) != typeid(IndexPage))
      return nullptr;
    page = static_cast<IndexPage*>(held);
  }
  page->PrefetchSegment(address.Index);
  return page;
}

Generator<IndexNode> IndexService::GetNodeList(PageAddress address) {
  uint32_t steps = 0;
  PageAddress current = address;
  while (!current.IsEmpty()) {
    if (steps++ >= max_items_count_)
      throw ZoltException::InvalidDatafileState("Detected loop in GetNodeList(" +
                                                address.ToString() + ")");
    IndexNode node = *GetNode(current);
    current = node.NextNode();
    co_yield node;
  }
}

void IndexService::DeleteAll(PageAddress pk) {
  std::vector<CollectionIndex*> indexes =
      snapshot_.GetCollectionPage()->GetCollectionIndexesSlots();
  uint32_t steps = 0;
  PageAddress current = pk;
  while (!current.IsEmpty()) {
    if (steps++ >= max_items_count_)
      throw ZoltException::InvalidDatafileState("Detected loop in DeleteAll(" + pk.ToString() +
                                                ")");
    IndexNode node = *GetNode(current);
    current = node.NextNode();
    DeleteSingleNode(node, *indexes.at(node.Slot()));
  }
}

IndexNode IndexService::DeleteList(PageAddress pk,
                                   const std::set<std::pair<uint32_t, uint8_t>>& to_delete) {
  std::vector<CollectionIndex*> indexes =
      snapshot_.GetCollectionPage()->GetCollectionIndexesSlots();
  IndexNode last = *GetNode(pk);
  PageAddress current = last.NextNode();
  uint32_t steps = 0;
  while (!current.IsEmpty()) {
    if (steps++ >= max_items_count_)
      throw ZoltException::InvalidDatafileState("Detected loop in DeleteList(" + pk.ToString() +
                                                ")");
    IndexNode node = *GetNode(current);
    current = node.NextNode();
    if (to_delete.count({node.Position().PageID, node.Position().Index}) > 0) {
      DeleteSingleNode(node, *indexes.at(node.Slot()));
      last.SetNextNode(node.NextNode());
    } else {
      last = node;
    }
  }
  return last;
}

void IndexService::DeleteSingleNode(const IndexNode& node, CollectionIndex& index) {
  for (int level = node.Levels() - 1; level >= 0; --level) {
    std::optional<IndexNode> prev = GetNode(node.Prev(level));
    std::optional<IndexNode> next = GetNode(node.Next(level));
    if (prev)
      prev->SetNext(level, node.Next(level));
    if (next)
      next->SetPrev(level, node.Prev(level));
  }
  IndexPage* page = snapshot_.GetPage<IndexPage>(node.Position().PageID);
  page->DeleteIndexNode(node.Position().Index);
  snapshot_.AddOrRemoveFreeIndexList(page, index.FreeIndexPageList);
}

void IndexService::DropIndex(CollectionIndex& index, const std::function<void()>& safepoint) {
  CollectionIndex* pk = snapshot_.GetCollectionPage()->GetCollectionIndex("_id");
  Constants::ENSURE(pk != nullptr, "collection must have a primary key index");
  std::set<uint32_t> pages = {index.Head.PageID, index.Tail.PageID};
  FindAll(index, 1, [&](const IndexNode& node) {
    pages.insert(node.Position().PageID);
    return true;
  });
  uint8_t slot = index.Slot;
  for (IndexNode& pk_node : FindAll(*pk, 1)) {
    IndexNode previous = pk_node;
    PageAddress current = previous.NextNode();
    uint32_t steps = 0;
    while (!current.IsEmpty()) {
      if (steps++ >= max_items_count_)
        throw ZoltException::InvalidDatafileState("Detected loop in DropIndex(" + index.Name + ")");
      IndexNode node = *GetNode(current);
      current = node.NextNode();
      if (node.Slot() == slot) {
        previous.SetNextNode(node.NextNode());
      } else {
        previous = node;
      }
    }
    if (safepoint)
      safepoint();
  }
  // A file this engine did not write may mix nodes of several indexes on one page and list such
  // pages on any index's free list. The dropped index's list goes with it, so first take every
  // page off it while the links are intact; pages that survive are re-filed below.
  std::vector<CollectionIndex*> slots = snapshot_.GetCollectionPage()->GetCollectionIndexesSlots();
  std::vector<IndexPage*> survivors;
  uint32_t steps = 0;
  for (uint32_t page_id = index.FreeIndexPageList; page_id != kNoPage;) {
    if (steps++ >= max_items_count_)
      throw ZoltException::InvalidDatafileState("Detected loop in DropIndex(" + index.Name + ")");
    IndexPage* page = snapshot_.GetPage<IndexPage>(page_id);
    page_id = page->NextPageID;
    page->PrevPageID = kNoPage;
    page->NextPageID = kNoPage;
    page->FreeListSlot = 1;
    page->IsDirty = true;
    if (!pages.count(page->PageID))
      survivors.push_back(page);
  }
  index.FreeIndexPageList = kNoPage;
  snapshot_.Disk().Shortcuts().Drop(snapshot_.GetCollectionPage()->PageID, slot);
  for (uint32_t page_id : pages) {
    IndexPage* page = snapshot_.GetPage<IndexPage>(page_id);
    if (OwnerOf(slots, *page, slot) == nullptr) {
      if (page->FreeListSlot == 0)
        snapshot_.RemoveFreeList(page, ListHolding(slots, *page));  // another index's list
      page->PrevPageID = kNoPage;
      page->NextPageID = kNoPage;
      snapshot_.ReleasePage(page);
      continue;
    }
    for (int item = page->HighestIndex; page->ItemsCount > 0 && item >= 0; --item) {
      auto index_item = static_cast<uint8_t>(item);
      if (page->HasSegment(index_item) &&
          page->Get(index_item).ReadByte(IndexNode::kSlot) == slot) {
        page->Delete(index_item);
      }
    }
    survivors.push_back(page);
  }
  for (IndexPage* page : survivors) {
    CollectionIndex* owner = OwnerOf(slots, *page, slot);
    uint32_t no_list = kNoPage;  // a page left without nodes is deleted
    snapshot_.AddOrRemoveFreeIndexList(page, owner ? owner->FreeIndexPageList : no_list);
  }
}

CollectionIndex* IndexService::OwnerOf(const std::vector<CollectionIndex*>& slots, IndexPage& page,
                                       uint8_t dropped_slot) {
  for (int item = 0; page.ItemsCount > 0 && item <= page.HighestIndex; ++item) {
    auto index_item = static_cast<uint8_t>(item);
    if (!page.HasSegment(index_item))
      continue;
    uint8_t node_slot = page.Get(index_item).ReadByte(IndexNode::kSlot);
    if (node_slot == dropped_slot)
      continue;
    if (node_slot >= slots.size() || slots[node_slot] == nullptr)
      throw ZoltException::InvalidDatafileState("index node of unknown slot " +
                                                std::to_string(node_slot) + " on page " +
                                                std::to_string(page.PageID));
    return slots[node_slot];
  }
  return nullptr;
}

uint32_t& IndexService::ListHolding(const std::vector<CollectionIndex*>& slots,
                                    const IndexPage& page) {
  uint32_t head = page.PageID;
  uint32_t steps = 0;
  for (uint32_t prev = page.PrevPageID; prev != kNoPage;
       prev = snapshot_.GetPage<IndexPage>(prev)->PrevPageID) {
    if (steps++ >= max_items_count_)
      throw ZoltException::InvalidDatafileState("Detected loop in free index list of page " +
                                                std::to_string(page.PageID));
    head = prev;
  }
  for (CollectionIndex* index : slots) {
    if (index != nullptr && index->FreeIndexPageList == head)
      return index->FreeIndexPageList;
  }
  throw ZoltException::InvalidDatafileState("index page " + std::to_string(page.PageID) +
                                            " is on no index's free list");
}

Generator<IndexNode> IndexService::FindAll(const CollectionIndex& index, int order) {
  PageAddress next = GetNode(order == 1 ? index.Head : index.Tail)->GetNextPrev(0, order);
  std::string name = index.Name;
  uint32_t steps = 0;
  HeldPage<IndexPage> page;
  while (!next.IsEmpty()) {
    if (steps++ >= max_items_count_)
      throw ZoltException::InvalidDatafileState("Detected loop in FindAll(" + name + ")");
    // Built in place rather than through GetNode's optional: a full scan reads every node.
    IndexNode node = page.Get(snapshot_, next.PageID)->GetIndexNode(next.Index);
    if (node.Key().IsMinValue() || node.Key().IsMaxValue())
      break;
    next = node.GetNextPrev(0, order);
    co_yield std::move(node);
  }
}

void IndexService::FindAll(const CollectionIndex& index, int order,
                           const std::function<bool(const IndexNode&)>& visitor) {
  for (IndexNode& node : FindAll(index, order)) {
    if (!visitor(node))
      break;
  }
}

std::optional<IndexNode> IndexService::Find(const CollectionIndex& index, const BsonValue& value,
                                            bool sibling, int order) {
  ShortcutWalk shortcut(snapshot_, index, collation_, value, order);
  std::optional<IndexNodeStep> start = shortcut.Begin();
  IndexNodeStep current = start ? *start : GetStep(order == 1 ? index.Head : index.Tail);
  if (!start)
    shortcut.FromEnd(current);
  uint32_t steps = 0;
  // The nearest node at or beyond the value found so far: meeting it again ends a level too,
  // without reading and comparing it once more (most of the upper levels reach only the end).
  // Equal keys are passed over like greater ones, so that level 0 ends on the first of them.
  PageAddress passed_over;
  bool passed_equal = false;
  bool passed_sentinel = false;
  for (int level = start ? shortcut.StartLevel(*start) : kMaxLevels - 1; level >= 0; --level) {
    PageAddress next_address = current.GetNextPrev(level, order);
    while (!next_address.IsEmpty() && next_address != passed_over) {
      if (steps++ >= max_items_count_)
        throw ZoltException::InvalidDatafileState("Detected loop in Find(" + index.Name + ", " +
                                                  value.ToString() + ")");
      IndexNodeStep next = GetStep(next_address, current);
      shortcut.Meet(level, next);
      int diff = next.CompareKeyTo(value, collation_);
      if (diff == 0 && index.Unique) {
        shortcut.End();
        return GetNode(next_address);  // the only one
      }
      if (diff == order || diff == 0) {
        passed_over = next_address;
        passed_equal = diff == 0;
        passed_sentinel = next.KeyIsMinOrMax();
        break;
      }
      current = next;
      next_address = current.GetNextPrev(level, order);
    }
  }
  shortcut.End();
  if (passed_over.IsEmpty() || !(passed_equal || (sibling && !passed_sentinel)))
    return std::nullopt;
  return GetNode(passed_over);
}

}  // namespace docdb
