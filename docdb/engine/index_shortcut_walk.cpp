#include "docdb/engine/index_shortcut_walk.h"

#include <utility>

namespace docdb {
namespace {

// The highest level in use lies about one above log2 of the node count: a new table keeps the
// level seventeen below it, which holds some sixty thousand nodes (all of them in a smaller
// index), so that a look-up begins a level or two up: each level below costs a page read of its
// own in an index filled in random order. A table that outgrows its bounds keeps higher levels.
constexpr int kLevelsKeptBelowTop = 17;

}  // namespace

ShortcutWalk::ShortcutWalk(Snapshot& snapshot, const CollectionIndex& index,
                           const Collation& collation, const BsonValue& value, int order)
    : snapshot_(snapshot),
      shortcuts_(snapshot.Disk().Shortcuts()),
      id_{snapshot.GetCollectionPage()->PageID, index.Slot, index.Head},
      collation_(collation),
      value_(value),
      hint_(shortcuts_.Find(id_, value, order, collation)),
      order_(order),
      other_end_(order == 1 ? index.Tail : index.Head),
      level_(hint_.Level),
      known_(hint_.Known ? hint_.Known->Address : PageAddress()) {}

std::optional<IndexNodeStep> ShortcutWalk::Begin() {
  if (hint_.Start == nullptr)
    return std::nullopt;
  const IndexShortcuts::Node& start = *hint_.Start;
  IndexPage* page = snapshot_.FindIndexPage(start.Address.PageID);
  if (page != nullptr && page->HasSegment(start.Address.Index)) {
    IndexNodeStep step = page->GetIndexNodeStep(start.Address.Index);
    if (step.Slot() == id_.Slot && step.CompareKeyTo(start.Key, collation_) == 0)
      return step;
  }
  shortcuts_.Forget(id_, start.Address);
  return std::nullopt;
}

void ShortcutWalk::FromEnd(const IndexNodeStep& end) {
  if (level_ >= 0)
    return;
  int top = IndexNode::kMaxLevels - 1;
  for (; top > 0; --top) {
    PageAddress link = end.GetNextPrev(top, order_);
    if (!link.IsEmpty() && link != other_end_)
      break;
  }
  level_ = std::max(0, top - kLevelsKeptBelowTop);
}

void ShortcutWalk::Gather(const IndexNodeStep& node) {
  if (node.KeyIsMinOrMax())
    return;
  met_.push_back({node.Key(), node.Position(), node.Levels()});
}

void ShortcutWalk::End() {
  if (!met_.empty())
    shortcuts_.Remember(id_, level_, std::move(met_), collation_, learned_);
}

}  // namespace docdb
