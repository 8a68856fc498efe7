#pragma once
// The nodes whose key lies between two values, each end included or not; MinValue and MaxValue
// stand for an open end. Cost 20.
#include "docdb/engine/index_executor.h"

namespace docdb {

class IndexRange : public Index {
 public:
  IndexRange(std::string name, BsonValue start, BsonValue end, bool start_equals, bool end_equals,
             int order)
      : Index(std::move(name), order),
        start_(std::move(start)),
        end_(std::move(end)),
        start_equals_(start_equals),
        end_equals_(end_equals) {}
  std::string ToString() const override;
  uint32_t GetCost(const CollectionIndex&) const override { return 20; }
  Generator<IndexNode> Execute(IndexService& indexer, const CollectionIndex& index) override;

 private:
  BsonValue start_;
  BsonValue end_;
  bool start_equals_;
  bool end_equals_;
};

}  // namespace docdb
