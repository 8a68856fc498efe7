#pragma once
// Every node of an index whose key passes a predicate (the != of the planner):
// "FULL INDEX SCAN(name)", cost 80.
#include <functional>

#include "docdb/engine/index_executor.h"

namespace docdb {

class IndexScan : public Index {
 public:
  using Predicate = std::function<bool(const BsonValue& key, const Collation& collation)>;

  IndexScan(std::string name, Predicate predicate, int order)
      : Index(std::move(name), order), predicate_(std::move(predicate)) {}
  std::string ToString() const override { return "FULL INDEX SCAN(" + Name() + ")"; }
  uint32_t GetCost(const CollectionIndex&) const override { return 80; }
  Generator<IndexNode> Execute(IndexService& indexer, const CollectionIndex& index) override;

 private:
  Predicate predicate_;
};

}  // namespace docdb
