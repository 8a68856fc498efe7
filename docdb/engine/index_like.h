#pragma once
// The nodes whose string key matches a LIKE pattern: a seek on the pattern's literal prefix
// when it has one (cost 10), a full scan otherwise (cost 100). The full LIKE test runs only
// when the pattern has more than a trailing "%" after its prefix.
#include "docdb/engine/index_executor.h"

namespace docdb {

class IndexLike : public Index {
 public:
  IndexLike(std::string name, std::string pattern, int order);
  std::string ToString() const override;
  uint32_t GetCost(const CollectionIndex&) const override { return prefix_.empty() ? 100 : 10; }
  Generator<IndexNode> Execute(IndexService& indexer, const CollectionIndex& index) override;

 private:
  Generator<IndexNode> ExecuteStartsWith(IndexService& indexer, const CollectionIndex& index);
  bool Matches(const std::string& text, const Collation& collation, bool& stop) const;

  std::string pattern_;
  std::string prefix_;
  bool exact_match_;
  bool needs_full_test_;
};

}  // namespace docdb
