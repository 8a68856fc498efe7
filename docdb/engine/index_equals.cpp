/*
 * Seeks the first node with the wanted key and, unless the index is unique, follows the level 0
 * links forward until the key changes or a sentinel is met.
 */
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
  // The first equal key was found: the others follow it.
  const Collation& collation = indexer.GetCollation();
  PageAddress next = first.Next(0);
  while (!next.IsEmpty()) {
    IndexNode node = *indexer.GetNode(next);
    if (IsSentinel(node.Key()) || node.Key().CompareTo(value_, collation) != 0)
      break;
    // Read before the node is moved into the yield, which leaves it unusable here.
    next = node.Next(0);
    co_yield std::move(node);
  }
}

}  // namespace docdb
