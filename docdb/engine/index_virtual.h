#pragma once
// The executor of a system collection: numbers the documents of its source (1, 2, 3...) and
// yields one key-only node per document, keeping up to 2000 of them to serve reloads by address
// (a sort or a group of a larger system collection fails when it reloads one).
// "FULL COLLECTION SCAN", cost 100.
#include <map>
#include <optional>

#include "docdb/engine/document_lookup.h"
#include "docdb/engine/index_executor.h"

namespace docdb {

class IndexVirtual : public Index, public IDocumentLookup {
 public:
  static constexpr int kCacheLimit = 2000;

  explicit IndexVirtual(Generator<BsonDocument> source)
      : Index("", 0), source_(std::move(source)) {}

  std::string ToString() const override { return "FULL COLLECTION SCAN"; }
  uint32_t GetCost(const CollectionIndex&) const override { return 100; }
  // NotImplementedException: a system collection has no index.
  Generator<IndexNode> Execute(IndexService& indexer, const CollectionIndex& index) override;
  Generator<IndexNode> Run(CollectionPage* collection_page, IndexService& indexer) override;

  BsonDocument Load(const IndexNode& node) override;
  BsonDocument Load(PageAddress address) override;

 private:
  Generator<BsonDocument> source_;
  std::optional<std::map<uint32_t, BsonDocument>> cache_{std::in_place};
};

}  // namespace docdb
