#include "docdb/engine/index_executor.h"

#include <unordered_set>

#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// The first node of each document.
Generator<IndexNode> FirstPerDocument(Generator<IndexNode> nodes) {
  std::unordered_set<uint64_t> seen;
  for (IndexNode& node : nodes) {
    uint64_t block = (static_cast<uint64_t>(node.DataBlock().PageID) << 8) | node.DataBlock().Index;
    if (seen.insert(block).second)
      co_yield std::move(node);
  }
}

}  // namespace

CollectionIndex& Index::FindIndex(CollectionPage* collection_page) const {
  CollectionIndex* index = collection_page->GetCollectionIndex(name_);
  if (index == nullptr)
    throw ZoltException::IndexNotFound(name_);
  return *index;
}

bool Index::OneNodePerDocument(const CollectionIndex& index) {
  // A scalar expression gives a document exactly one key, so one node per index (the primary
  // key's always is): only a multi-key index can repeat a document.
  return index.Name == "_id" || index.BsonExpr->IsScalar();
}

Generator<IndexNode> Index::Run(CollectionPage* collection_page, IndexService& indexer) {
  CollectionIndex& index = FindIndex(collection_page);
  // The walk is handed on as it is, without a set or a step of its own per node.
  if (OneNodePerDocument(index))
    return Execute(indexer, index);
  return FirstPerDocument(Execute(indexer, index));
}

}  // namespace docdb
