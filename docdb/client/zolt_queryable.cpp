/*
 * Checks the arguments of the query builders and reduces query results to single values. The
 * builders run a check before they store anything, so a refused call leaves the shared Query as it
 * was. RunAggregate works on that same Query: it swaps in an aggregate select, reads exactly one
 * result and leaves it to SelectRestorer to bring the old select back.
 */
#include "docdb/client/zolt_queryable.h"

#include "docdb/document/platform_errors.h"

namespace docdb::query_detail {

void CheckPredicate(const BsonExpressionPtr& predicate) {
  if (predicate == nullptr)
    throw ArgumentNullException("predicate");
}

// The whole list is checked before Include appends, so one null path keeps all of them out. An
// empty list passes, as from a collection without includes.
void CheckIncludes(const std::vector<BsonExpressionPtr>& paths) {
  for (const BsonExpressionPtr& path : paths) {
    if (path == nullptr)
      throw ArgumentException("Include path list can not contain null expression", "paths");
  }
}

void CheckOrderBy(const Query& query, const BsonExpressionPtr& key, int32_t order) {
  if (key == nullptr)
    throw ArgumentNullException("keySelector");
  if (order != Query::Ascending && order != Query::Descending)
    throw ArgumentOutOfRangeException("order",
                                      "Order must be Query.Ascending (1) or Query.Descending (-1)");
  // The key marks the order as set, so ordering by the same key again is refused too.
  if (query.OrderBy != nullptr)
    throw ArgumentException("ORDER BY already defined in this query builder");
}

void CheckOffset(int32_t offset) {
  if (offset < 0)
    throw ArgumentOutOfRangeException("offset", "Offset can not be negative");
}

void CheckLimit(int32_t limit) {
  if (limit < 0)
    throw ArgumentOutOfRangeException("limit", "Limit can not be negative");
}

void CheckSelector(const BsonExpressionPtr& selector) {
  if (selector == nullptr)
    throw ArgumentNullException("selector");
}

// Called by the typed Select only; the overload taking an expression accepts a grouped query.
void CheckTypedSelect(const Query& query) {
  if (query.GroupBy != nullptr)
    throw ArgumentException("Use Select(BsonExpression selector) when using GroupBy query");
}

namespace {

// Puts the query's select back when the aggregate is done or failed.
class SelectRestorer {
 public:
  explicit SelectRestorer(Query& query) : query_(query), kept_(query.Select) {}
  ~SelectRestorer() { query_.Select = std::move(kept_); }
  SelectRestorer(const SelectRestorer&) = delete;
  SelectRestorer& operator=(const SelectRestorer&) = delete;

 private:
  Query& query_;
  BsonExpressionPtr kept_;
};

}  // namespace

BsonValue RunAggregate(IZoltEngine& engine, const std::string& collection,
                       const std::shared_ptr<Query>& query, std::string_view select_text,
                       std::string_view field) {
  // Must be created before Select is overwritten, or it would keep the aggregate select instead of
  // the caller's.
  SelectRestorer restorer(*query);
  query->Select = BsonExpression::Create(select_text, BsonDocument());
  query->ExplainPlan = false;
  std::optional<BsonValue> result;
  {
    // The inner scope destroys the reader before the restorer runs, also when something throws, so
    // the select never changes under an open reader.
    std::unique_ptr<IBsonDataReader> reader = engine.Query(collection, query);
    while (reader->Read()) {
      // Reading goes on after the first document to prove there is no second; none and two both
      // throw.
      if (result.has_value())
        throw InvalidOperationException("Sequence contains more than one element");
      result = reader->Current();
    }
  }
  if (!result.has_value())
    throw InvalidOperationException("Sequence contains no elements");
  // The field must be the name used in the select text, as "count" is for { count: COUNT(*) }.
  return (*result)[field];
}

// First means first in the document's iteration order; an empty document throws.
BsonValue FirstField(const BsonValue& value) {
  BsonDocument document = value.AsDocument();
  auto first = document.begin();
  if (first == document.end())
    throw InvalidOperationException("Sequence contains no elements");
  return first->second;
}

}  // namespace docdb::query_detail
