#include "docdb/engine/index_executor.h"

#include <set>

#include "docdb/document/zolt_exception.h"

namespace docdb {

Generator<IndexNode> Index::Run(CollectionPage* collection_page, IndexService& indexer) {
  CollectionIndex* index = collection_page->GetCollectionIndex(name_);
  if (index == nullptr)
    throw ZoltException::IndexNotFound(name_);
  std::set<std::pair<uint32_t, uint8_t>> seen;
  for (IndexNode& node : Execute(indexer, *index)) {
    if (seen.insert({node.DataBlock().PageID, node.DataBlock().Index}).second)
      co_yield node;
  }
}

}  // namespace docdb
