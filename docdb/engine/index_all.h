#pragma once
// Every node of an index in key order: "FULL INDEX SCAN(name)", cost 100.
#include "docdb/engine/index_executor.h"

namespace docdb {

class IndexAll : public Index {
 public:
  IndexAll(std::string name, int order) : Index(std::move(name), order) {}
  std::string ToString() const override { return "FULL INDEX SCAN(" + Name() + ")"; }
  uint32_t GetCost(const CollectionIndex&) const override { return 100; }
  Generator<IndexNode> Execute(IndexService& indexer, const CollectionIndex& index) override {
    return indexer.FindAll(index, Order);
  }
  // FindAll's walk without its nodes, where Run hands that walk on as it is.
  std::optional<IndexDataBlocks> RunDataBlocks(CollectionPage* collection_page,
                                               IndexService& indexer) override {
    CollectionIndex& index = FindIndex(collection_page);
    if (!OneNodePerDocument(index))
      return std::nullopt;
    return IndexDataBlocks(indexer.GetSnapshot(), index, Order, indexer.MaxItemsCount());
  }
};

}  // namespace docdb
