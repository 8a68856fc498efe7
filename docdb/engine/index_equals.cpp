#include "docdb/engine/index_equals.h"

namespace docdb {

Generator<IndexNode> IndexEquals::Execute(IndexService& indexer, const CollectionIndex& index) {
  std::optional<IndexNode> found = indexer.Find(index, value_, false, 1);
  if (!found)
    co_return;
  IndexNode first = *found;
  co_yield first;
  if (index.Unique)
    co_return;
  const Collation& collation = indexer.GetCollation();
  for (int order : {1, -1}) {
    PageAddress next = first.GetNextPrev(0, order);
    while (!next.IsEmpty()) {
      IndexNode node = *indexer.GetNode(next);
      if (IsSentinel(node.Key()) || node.Key().CompareTo(value_, collation) != 0)
        break;
      next = node.GetNextPrev(0, order);
      co_yield node;
    }
  }
}

}  // namespace docdb
