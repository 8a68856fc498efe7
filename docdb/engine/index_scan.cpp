#include "docdb/engine/index_scan.h"

namespace docdb {

Generator<IndexNode> IndexScan::Execute(IndexService& indexer, const CollectionIndex& index) {
  for (IndexNode& node : indexer.FindAll(index, Order)) {
    if (predicate_(node.Key(), indexer.GetCollation()))
      co_yield std::move(node);
  }
}

}  // namespace docdb
