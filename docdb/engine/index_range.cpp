#include "docdb/engine/index_range.h"

namespace docdb {

std::string IndexRange::ToString() const {
  if (start_.IsMinValue() && !end_equals_) {
    return "INDEX SCAN(" + Name() + " < " + end_.ToString() + ")";
  }
  if (start_.IsMinValue() && end_equals_) {
    return "INDEX SCAN(" + Name() + " <= " + end_.ToString() + ")";
  }
  if (end_.IsMaxValue() && !start_equals_) {
    return "INDEX SCAN(" + Name() + " > " + start_.ToString() + ")";
  }
  if (end_.IsMaxValue() && start_equals_) {
    return "INDEX SCAN(" + Name() + " >= " + start_.ToString() + ")";
  }
  return "INDEX RANGE SCAN(" + Name() + " BETWEEN " + start_.ToString() + " AND " +
         end_.ToString() + ")";
}

Generator<IndexNode> IndexRange::Execute(IndexService& indexer, const CollectionIndex& index) {
  const Collation& collation = indexer.GetCollation();
  const BsonValue& first = Order == 1 ? start_ : end_;
  const BsonValue& last = Order == 1 ? end_ : start_;
  bool first_equals = Order == 1 ? start_equals_ : end_equals_;
  bool last_equals = Order == 1 ? end_equals_ : start_equals_;

  // An empty range (start above end) holds nothing, not even the keys equal to its start.
  int span = first.CompareTo(last, collation) * Order;
  if (span > 0 || (span == 0 && !(first_equals && last_equals)))
    co_return;

  std::optional<IndexNode> start;
  if (first.IsMinValue()) {
    start = indexer.GetNode(index.Head);
  } else if (first.IsMaxValue()) {
    start = indexer.GetNode(index.Tail);
  } else {
    start = indexer.Find(index, first, true, Order);
  }
  if (!start)
    co_return;

  // The seek ends on the first key equal to the first value, if any: the keys equal to it.
  std::optional<IndexNode> node = start;
  while (node && !IsSentinel(node->Key()) && node->Key().CompareTo(first, collation) == 0) {
    PageAddress next = node->GetNextPrev(0, Order);
    if (first_equals)
      co_yield std::move(*node);
    node = indexer.GetNode(next);
  }
  if (node && IsSentinel(node->Key()) && node->Position() == start->Position()) {
    node = indexer.GetNode(node->GetNextPrev(0, Order));  // an open start begins at a sentinel
  }
  // An open end is the sentinel ahead: every key before it is in the range.
  const bool open_end = Order == 1 ? last.IsMaxValue() : last.IsMinValue();
  while (node) {
    if (IsSentinel(node->Key()))
      break;
    if (!open_end) {
      int diff = node->Key().CompareTo(last, collation);
      if (!(diff == 0 && last_equals) && diff != -Order)
        break;
    }
    PageAddress next = node->GetNextPrev(0, Order);
    co_yield std::move(*node);
    node = indexer.GetNode(next);
  }
}

}  // namespace docdb
