#pragma once
// The nodes whose key equals a value: the found node, then the later duplicates, then the
// earlier ones nearest first. "INDEX SEEK(name = value)", cost 1 on a unique index, else 10.
#include "docdb/engine/index_executor.h"

namespace docdb {

class IndexEquals : public Index {
 public:
  IndexEquals(std::string name, BsonValue value)
      : Index(std::move(name), 1), value_(std::move(value)) {}
  std::string ToString() const override {
    return "INDEX SEEK(" + Name() + " = " + value_.ToString() + ")";
  }
  uint32_t GetCost(const CollectionIndex& index) const override { return index.Unique ? 1 : 10; }
  Generator<IndexNode> Execute(IndexService& indexer, const CollectionIndex& index) override;

 private:
  BsonValue value_;
};

}  // namespace docdb
