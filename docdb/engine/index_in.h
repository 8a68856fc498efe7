#pragma once
// The nodes whose key is one of several values, each distinct value sought once in index
// order. "INDEX SEEK(name IN [...])", cost n on a unique index, else 10 n (n counts duplicates).
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/engine/index_executor.h"

namespace docdb {

class IndexIn : public Index {
 public:
  IndexIn(std::string name, BsonArray values, int order)
      : Index(std::move(name), order), values_(std::move(values)) {}
  std::string ToString() const override {
    return "INDEX SEEK(" + Name() + " IN " + values_.ToString() + ")";
  }
  uint32_t GetCost(const CollectionIndex& index) const override {
    uint32_t n = static_cast<uint32_t>(values_.Count());
    return index.Unique ? n : 10 * n;
  }
  Generator<IndexNode> Execute(IndexService& indexer, const CollectionIndex& index) override;

 private:
  BsonArray values_;
};

}  // namespace docdb
