#pragma once
// Turns a Query into a QueryPlan for one collection: splits the WHERE list into terms, picks
// the cheapest usable index (fixed costs per executor kind), leaves the other terms as filters,
// and decides the fields to load, the sort, group and include steps. Reads only the collection
// page's index table and evaluates only constant value expressions; writes nothing. A plain
// lookup (one `expr = constant` term over whole documents, no sort, group or include) is planned
// from the index table alone, every time, so a changed table never leaves it a stale plan.
#include <memory>
#include <optional>
#include <vector>

#include "docdb/document/collation.h"
#include "docdb/document/query.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/query_plan.h"
#include "docdb/engine/snapshot.h"

namespace docdb {

// One candidate index for a term, with its executor and cost.
struct IndexCost {
  BsonExpressionPtr Expression;
  std::string IndexExpression;
  std::shared_ptr<docdb::Index> Index;
  uint32_t Cost = 0;

  // An executor for `term` on `index`, its value from `value` (constant).
  static IndexCost ForTerm(const CollectionIndex& index, const BsonExpressionPtr& term,
                           const BsonExpressionPtr& value, const Collation& collation);
  // A full scan of `index`.
  static IndexCost FullScan(const CollectionIndex& index);
  static std::shared_ptr<docdb::Index> CreateIndex(BsonExpressionType kind, const std::string& name,
                                                   const BsonValue& value,
                                                   const Collation& collation);
};

class QueryOptimization {
 public:
  // Validates the query (argument errors). `source`, for a system collection, becomes the plan's
  // virtual index.
  QueryOptimization(Snapshot* snapshot, std::shared_ptr<const Query> query,
                    std::optional<Generator<BsonDocument>> source, const Collation& collation,
                    const std::string& collection);

  QueryPlan ProcessQuery();

 private:
  // The plan of a plain lookup: the first index on the term's expression in table order, as the
  // general steps choose it, else a full scan that filters. False, changing nothing, for any
  // other query.
  bool PlanPlainLookup();
  void SplitWherePredicateInTerms();
  void AddTerm(const BsonExpressionPtr& expression);
  void OptimizeTerms();
  // The root fields the query reads; the fields of `skipped`, a term the index answers, left out.
  void DefineQueryFields(const BsonExpressionPtr& skipped = nullptr);
  void DefineIndex();
  std::optional<IndexCost> ChooseIndex();
  // An OR of equalities of one indexed expression with constants as a seek of the values
  // (IndexIn), where the index's order of the documents cannot show in the results: a count,
  // or an order by `_id`.
  std::optional<IndexCost> EqualitiesAsIn(const BsonExpressionPtr& term,
                                          const std::vector<CollectionIndex*>& indexes) const;
  void DefineOrderBy();
  void DefineGroupBy();
  void DefineIncludes();
  void DefineKeyFields();
  void DefineFilterFields();
  // Whether loading `fields` first reads less than loading Fields: none of them `$`, at least
  // one, and fewer than Fields (which are all of them when empty).
  bool FewerFields(const std::vector<std::string>& fields) const;
  void AddFields(const BsonExpressionPtr& expression);

  Snapshot* snapshot_;
  std::shared_ptr<const Query> query_;
  const Collation& collation_;
  QueryPlan plan_;
  std::vector<BsonExpressionPtr> terms_;
};

}  // namespace docdb
