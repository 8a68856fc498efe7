#pragma once
// The fluent query of one collection: its builders fill one Query step by step and return the
// same queryable; ToEnumerable runs it through the engine and maps every result back to T, and
// Count and Exists run it as one aggregate query, so the engine filters, orders and pages and
// the client maps nothing. Values reach the engine only as parameters of the expressions.
//
// The engine and the mapper must outlive the queryable and every sequence it returns. Copies and
// the queryables made by Select share one Query; nothing here locks (one caller at a time).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "docdb/client/bson_mapper.h"
#include "docdb/client/selector.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/i_zolt_engine.h"

namespace docdb {

namespace query_detail {

// The refusals of the builders, in the order their checks run.
void CheckPredicate(const BsonExpressionPtr& predicate);
void CheckIncludes(const std::vector<BsonExpressionPtr>& paths);
void CheckOrderBy(const Query& query, const BsonExpressionPtr& key, int32_t order);
void CheckOffset(int32_t offset);
void CheckLimit(int32_t limit);
void CheckSelector(const BsonExpressionPtr& selector);
void CheckTypedSelect(const Query& query);

// Runs the query with the aggregate select `{ name: FUNCTION(...) }` and returns that one
// field; the query's select is put back afterwards, whatever happened.
BsonValue RunAggregate(IZoltEngine& engine, const std::string& collection,
                       const std::shared_ptr<Query>& query, std::string_view select_text,
                       std::string_view field);

// A simple type's value: the first field of a result document.
BsonValue FirstField(const BsonValue& value);

template <class S>
struct SelectorResult;
template <class T, class V>
struct SelectorResult<Selector<T, Expr<V>>> {
  using type = V;
};

// The engine's results as T: a free coroutine, so that the sequence holds only values and
// outlives the queryable it came from.
template <class T>
Generator<T> ReadResults(IZoltEngine* engine, const BsonMapper* mapper, std::string collection,
                         std::shared_ptr<Query> query, bool is_simple) {
  query->ExplainPlan = false;
  std::unique_ptr<IBsonDataReader> reader = engine->Query(collection, query);
  while (reader->Read()) {
    const BsonValue& current = reader->Current();
    BsonValue value = current.IsDocument() ? current : BsonValue::Null;
    if (is_simple && value.IsDocument())
      value = FirstField(value);
    co_yield mapper->Deserialize<T>(value);
  }
}

}  // namespace query_detail

template <class T>
class ZoltQueryable {
 public:
  ZoltQueryable(IZoltEngine& engine, const BsonMapper& mapper, std::string collection,
                std::shared_ptr<Query> query)
      : engine_(&engine),
        mapper_(&mapper),
        collection_(std::move(collection)),
        query_(std::move(query)),
        is_simple_(Reflection::IsSimpleType(TypeOf<T>())) {}

  // ArgumentException "paths" for a null path; otherwise appended to the include list.
  ZoltQueryable& Include(const std::vector<BsonExpressionPtr>& paths) {
    query_detail::CheckIncludes(paths);
    query_->Includes.insert(query_->Includes.end(), paths.begin(), paths.end());
    return *this;
  }

  // Every predicate added must hold. ArgumentNullException "predicate" for a null one.
  ZoltQueryable& Where(BsonExpressionPtr predicate) {
    query_detail::CheckPredicate(predicate);
    query_->Where.push_back(std::move(predicate));
    return *this;
  }
  // The text is parsed with the values as @0, @1, ... (or as the named parameters).
  ZoltQueryable& Where(std::string_view predicate, std::vector<BsonValue> args) {
    return Where(BsonExpression::Create(predicate, std::move(args)));
  }
  ZoltQueryable& Where(std::string_view predicate, const BsonDocument& parameters) {
    return Where(BsonExpression::Create(predicate, parameters));
  }
  template <class R>
  ZoltQueryable& Where(const Selector<T, R>& predicate) {
    return Where(mapper_->GetExpression(predicate));
  }

  // One order per query: ArgumentNullException "keySelector", ArgumentOutOfRangeException
  // "order" for an order other than 1 or -1, ArgumentException for a second order.
  ZoltQueryable& OrderBy(BsonExpressionPtr key, int32_t order = Query::Ascending) {
    query_detail::CheckOrderBy(*query_, key, order);
    query_->OrderBy = std::move(key);
    query_->Order = order;
    return *this;
  }
  ZoltQueryable& OrderBy(std::string_view key, int32_t order = Query::Ascending) {
    return OrderBy(BsonExpression::Create(key), order);
  }
  template <class R>
  ZoltQueryable& OrderBy(const Selector<T, R>& key, int32_t order = Query::Ascending) {
    return OrderBy(mapper_->GetExpression(key), order);
  }
  ZoltQueryable& OrderByDescending(BsonExpressionPtr key) {
    return OrderBy(std::move(key), Query::Descending);
  }
  ZoltQueryable& OrderByDescending(std::string_view key) { return OrderBy(key, Query::Descending); }
  template <class R>
  ZoltQueryable& OrderByDescending(const Selector<T, R>& key) {
    return OrderBy(key, Query::Descending);
  }

  // The results become the selector's documents; the new queryable shares this Query.
  ZoltQueryable<BsonDocument> Select(BsonExpressionPtr selector) {
    query_detail::CheckSelector(selector);
    query_->Select = std::move(selector);
    return ZoltQueryable<BsonDocument>(*engine_, *mapper_, collection_, query_);
  }
  // The results become the selector's values, mapped to its result type. ArgumentException
  // while the query groups.
  template <class R>
  auto Select(const Selector<T, R>& selector) {
    using V = typename query_detail::SelectorResult<Selector<T, R>>::type;
    query_detail::CheckTypedSelect(*query_);
    query_->Select = mapper_->GetExpression(selector);
    return ZoltQueryable<V>(*engine_, *mapper_, collection_, query_);
  }

  // ArgumentOutOfRangeException "offset" / "limit" for a negative count (nothing changes).
  ZoltQueryable& Offset(int32_t offset) {
    query_detail::CheckOffset(offset);
    query_->Offset = offset;
    return *this;
  }
  ZoltQueryable& Skip(int32_t offset) { return Offset(offset); }
  ZoltQueryable& Limit(int32_t limit) {
    query_detail::CheckLimit(limit);
    query_->Limit = limit;
    return *this;
  }

  // The query runs when the sequence is first read; destroying the sequence ends it. A result
  // that does not map to T fails with the mapper's error (InvalidCastException).
  Generator<T> ToEnumerable() const {
    return query_detail::ReadResults<T>(engine_, mapper_, collection_, query_, is_simple_);
  }
  std::vector<T> ToList() const {
    std::vector<T> list;
    for (T& item : ToEnumerable())
      list.push_back(std::move(item));
    return list;
  }
  std::optional<T> FirstOrDefault() const {
    Generator<T> results = ToEnumerable();
    for (T& item : results)
      return std::move(item);
    return std::nullopt;
  }

  // The number of results and whether there is any, each one engine query that returns one
  // document; the select is unchanged afterwards.
  int32_t Count() const {
    // COUNT(*) alone, which the engine may answer from the index without a document.
    return query_detail::RunAggregate(*engine_, collection_, query_, "{ count: COUNT(*) }", "count")
        .AsInt32();
  }
  bool Exists() const {
    return query_detail::RunAggregate(*engine_, collection_, query_, "{ exists: ANY(*._id) }",
                                      "exists")
        .AsBoolean();
  }

  // The description handed to the engine (shared with the queryables made from this one).
  const Query& GetQuery() const { return *query_; }

 private:
  IZoltEngine* engine_;
  const BsonMapper* mapper_;
  std::string collection_;
  std::shared_ptr<Query> query_;
  bool is_simple_;
};

}  // namespace docdb
