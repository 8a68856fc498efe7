#pragma once
// An index executor walks one skip-list index of a collection and yields, lazily, the nodes
// that may satisfy one WHERE term; the planner asks each candidate for its fixed cost. Run
// yields each document once (the first node per data block wins), so a multi-key index does
// not repeat documents. An executor belongs to one query and one thread.
#include <cstdint>
#include <optional>
#include <string>

#include "docdb/engine/collection_page.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/index_data_blocks.h"
#include "docdb/engine/index_node.h"
#include "docdb/engine/index_service.h"

namespace docdb {

class Index {
 public:
  Index(std::string name, int order) : name_(std::move(name)), Order(order) {}
  virtual ~Index() = default;

  const std::string& Name() const { return name_; }
  // The description shown as "mode" in the explain document.
  virtual std::string ToString() const = 0;
  virtual uint32_t GetCost(const CollectionIndex& index) const = 0;
  virtual Generator<IndexNode> Execute(IndexService& indexer, const CollectionIndex& index) = 0;
  // ZoltException 112 when the collection has no index of this name.
  virtual Generator<IndexNode> Run(CollectionPage* collection_page, IndexService& indexer);
  // The data blocks of Run's nodes, in their order with Run's errors, for an executor that can
  // give them without building the nodes; nullopt for any other (its nodes go through Run).
  virtual std::optional<IndexDataBlocks> RunDataBlocks(CollectionPage*, IndexService&) {
    return std::nullopt;
  }

 protected:
  // ZoltException 112 when the collection has no index of this name.
  CollectionIndex& FindIndex(CollectionPage* collection_page) const;
  // Whether each document has exactly one node in the index.
  static bool OneNodePerDocument(const CollectionIndex& index);

 private:
  std::string name_;

 public:
  int Order;  // +1 ascending, -1 descending; the planner may set the query's order
};

// Whether a key is a sentinel (the MinValue head or MaxValue tail).
inline bool IsSentinel(const BsonValue& key) {
  return key.IsMinValue() || key.IsMaxValue();
}

}  // namespace docdb
