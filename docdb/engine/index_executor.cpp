#include "docdb/engine/index_executor.h"

#include <unordered_set>

#include "docdb/document/zolt_exception.h"

namespace docdb {

Generator<IndexNode> Index::Run(CollectionPage* collection_page, IndexService& indexer) {
  CollectionIndex* index = collection_page->GetCollectionIndex(name_);
  if (index == nullptr)
    throw ZoltException::IndexNotFound(name_);
  // A document has exactly one primary-key node: only other indexes can repeat a document.
  if (index->Name == "_id") {
    for (IndexNode& node : Execute(indexer, *index))
      co_yield node;
    co_return;
  }
  std::unordered_set<uint64_t> seen;
  for (IndexNode& node : Execute(indexer, *index)) {
    uint64_t block = (static_cast<uint64_t>(node.DataBlock().PageID) << 8) | node.DataBlock().Index;
    if (seen.insert(block).second)
      co_yield node;
  }
}

}  // namespace docdb
