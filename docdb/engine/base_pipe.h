#pragma once
// The lazy steps a query's documents flow through: load, include, filter, order (with offset
// and limit), group, select. Each step takes a sequence and returns one; nothing is computed
// before the consumer asks, except what a sort or a group must read ahead. Abandoning the
// sequence runs every step's clean-up. A pipe belongs to one query on one thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "docdb/engine/collection_data_blocks.h"
#include "docdb/engine/document_lookup.h"
#include "docdb/engine/engine_pragmas.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/index_data_blocks.h"
#include "docdb/engine/query_plan.h"
#include "docdb/engine/sort_container.h"
#include "docdb/engine/sort_disk.h"
#include "docdb/engine/transaction_service.h"

namespace docdb {

class FieldFilter;
class GroupAggregation;

class BasePipe {
 public:
  // `key_lookup` loads the documents that go into a sort (the plan's KeyFields) or that the
  // filters test (its FilterFields); `lookup` every other time. `data_blocks`: those of the nodes
  // Pipe is given, when their index walk can give them without the nodes; the steps that read only
  // a node's data block walk them instead.
  BasePipe(std::shared_ptr<TransactionService> transaction, std::shared_ptr<IDocumentLookup> lookup,
           std::shared_ptr<IDocumentLookup> key_lookup, SortDisk& sort_disk,
           const EnginePragmas& pragmas, uint32_t max_items_count,
           std::optional<IndexDataBlocks> data_blocks);
  virtual ~BasePipe() = default;

  virtual Generator<BsonDocument> Pipe(Generator<IndexNode> nodes, QueryPlan& plan) = 0;

 protected:
  Generator<BsonDocument> LoadDocument(Generator<IndexNode> nodes);
  Generator<BsonDocument> Include(Generator<BsonDocument> documents, BsonExpressionPtr path);
  Generator<BsonDocument> Filter(Generator<BsonDocument> documents, BsonExpressionPtr predicate);
  // The sort keys of the documents, or of the nodes' documents read as in `RawSortKeyField`;
  // with a `carrier`, each with the document the sort then gives instead of loading it again.
  Generator<SortItem> SortKeys(Generator<BsonDocument> documents, BsonExpressionPtr expression);
  // ReadSortKeys walks the nodes' data blocks when it is given them (then it reads no node).
  Generator<SortItem> ReadSortKeys(Generator<IndexNode> nodes,
                                   std::optional<IndexDataBlocks> data_blocks,
                                   DatafileLookup& lookup, std::string field,
                                   BsonExpressionPtr expression, DatafileLookup* carrier = nullptr);
  // The root field a sort reads from the documents' bytes: no filter or include comes before
  // it and its key is `$.field`.
  std::optional<std::string> RawSortKeyField(const QueryPlan& plan) const;
  // The lookup whose documents a sort keyed by the root field `key` carries (nullptr: none).
  DatafileLookup* SortCarrier(const std::string& key) const;
  // The sort key of the document a sort gave last.
  struct SortKey {
    BsonValue key;
    // The key is the one of the document before it again, byte for byte (see
    // SortService::KeyRepeats).
    bool repeats = false;
  };
  // `carrier`: the items' payloads are its documents, loaded by address when missing.
  // `sort_key`, when given, holds each document's sort key while the document is the current one.
  Generator<BsonDocument> OrderBy(Generator<SortItem> items, int order, int offset, int limit,
                                  DatafileLookup* carrier = nullptr, SortKey* sort_key = nullptr);
  static Generator<BsonDocument> Skip(Generator<BsonDocument> documents, int count);
  static Generator<BsonDocument> Take(Generator<BsonDocument> documents, int count);

  // A value as a result document: documents as they are, any other value under the
  // expression's default field name.
  static BsonDocument AsDocument(const BsonValue& value, const std::string& field_name);

  std::shared_ptr<TransactionService> transaction_;
  std::shared_ptr<IDocumentLookup> lookup_;
  std::shared_ptr<IDocumentLookup> key_lookup_;
  SortDisk& sort_disk_;
  const EnginePragmas& pragmas_;
  uint32_t max_items_count_;
  std::optional<IndexDataBlocks> data_blocks_;
};

// The pipe of a query without GROUP BY.
class QueryPipe : public BasePipe {
 public:
  using BasePipe::BasePipe;
  Generator<BsonDocument> Pipe(Generator<IndexNode> nodes, QueryPlan& plan) override;

 private:
  Generator<BsonDocument> Select(Generator<BsonDocument> documents, BsonExpressionPtr select);
  Generator<BsonDocument> SelectAll(Generator<BsonDocument> documents, BsonExpressionPtr select);
  // The documents counted, as `field` (CountField).
  Generator<BsonDocument> Count(Generator<BsonDocument> documents, std::string field);
  // SelectAll of an aggregation over root fields alone (GroupAggregation::FieldNames), each
  // document's fields read from its bytes (documents that need more are loaded whole).
  Generator<BsonDocument> AggregateFields(Generator<IndexNode> nodes,
                                          std::shared_ptr<const GroupAggregation> aggregation,
                                          BsonExpressionPtr select);
  // COUNT(*) of a query whose index walk gives its documents and nothing else looks at them:
  // the nodes past `offset`, at most `limit`, counted without a document, as `field`; from the
  // walk's data blocks when it gives them.
  Generator<BsonDocument> CountNodes(Generator<IndexNode> nodes,
                                     std::optional<IndexDataBlocks> data_blocks, int offset,
                                     int limit, std::string field);
  // Load and Filter for a count whose filters all compare a root field with a constant: each
  // document's fields are read from its bytes (documents that need more are loaded whole).
  Generator<BsonDocument> FilterFields(Generator<IndexNode> nodes, FieldFilter filter);
  // Load, Filter, Skip and Take of a plan's FilterFields: each document is tested on those
  // fields (read from its bytes where `filter` can), and only those it gives are loaded with the
  // plan's Fields.
  Generator<BsonDocument> FilterAndLoad(Generator<IndexNode> nodes, FieldFilter filter, int offset,
                                        int limit);
  // Count(FilterFields) of the documents at `blocks`, in one loop.
  Generator<BsonDocument> CountBlocks(CollectionDataBlocks blocks, FieldFilter filter,
                                      std::string field);
};

// The pipe of a query with GROUP BY: documents reach the grouping ordered by the group key.
class GroupByPipe : public BasePipe {
 public:
  using BasePipe::BasePipe;
  Generator<BsonDocument> Pipe(Generator<IndexNode> nodes, QueryPlan& plan) override;

 private:
  // `sort_key`: the current document's key from the sort that ordered them (nullptr: none).
  Generator<BsonDocument> GroupAndSelect(Generator<BsonDocument> documents, GroupByStep group,
                                         const SortKey* sort_key);

  SortKey sort_key_;
};

}  // namespace docdb
