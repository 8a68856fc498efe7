#pragma once
// The typed face of one collection: records of a registered type T become documents through the
// mapper on their way to the engine and come back as records from its queries. An insert whose
// auto-id member holds an empty id leaves the id to the engine and writes the assigned one back
// into the record. Every query that counts, tests or pages is one engine query (zolt_queryable.h).
//
// The engine and the mapper must outlive the collection and everything it returns; the records
// handed to a bulk insert or upsert must outlive that call. A collection belongs to one caller at
// a time and locks nothing; the engine serialises the work. BsonDocument as T stores documents as
// they are.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "docdb/client/bson_mapper.h"
#include "docdb/client/mapped_documents.h"
#include "docdb/client/selector.h"
#include "docdb/client/zolt_queryable.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/i_zolt_engine.h"

namespace docdb {

namespace collection_detail {

// The expression's source text with everything but ASCII letters and digits removed:
// LOWER($.Domain) gives LOWERDomain.
std::string IndexNameOf(const BsonExpression& expression);
void CheckId(const BsonValue& id);
void CheckIndexName(const std::string& name);
void CheckIndexExpression(const BsonExpressionPtr& expression);
// Transform first, then the predicate, then the transform's kind (a document expression).
void CheckUpdateMany(const BsonExpressionPtr& transform, const BsonExpressionPtr& predicate);

inline Generator<BsonDocument> OneDocument(BsonDocument document) {
  co_yield document;
}
inline Generator<BsonValue> OneValue(BsonValue value) {
  co_yield value;
}

// The documents of a BsonDocument collection as they are: the engine writes assigned ids into
// the caller's documents, which share their elements with the yielded ones.
template <class Records>
Generator<BsonDocument> PlainDocuments(Records& records) {
  for (BsonDocument& document : records)
    co_yield document;
}

}  // namespace collection_detail

template <class T>
class ZoltCollection {
 public:
  static constexpr int32_t kAll = std::numeric_limits<int32_t>::max();

  // Without a name the collection is named after T by the mapper's rule. An unregistered T is
  // refused by the mapper. An auto-id member decides the auto-id kind; otherwise `auto_id`.
  ZoltCollection(IZoltEngine& engine, const BsonMapper& mapper,
                 std::optional<std::string> name = std::nullopt,
                 BsonAutoId auto_id = BsonAutoId::ObjectId)
      : engine_(&engine), mapper_(&mapper), auto_id_(auto_id) {
    if constexpr (!kIsDocument) {
      entity_ = &mapper.GetEntityMapper<T>();
      auto_id_ = entity_->AutoIdKind(auto_id);
    }
    name_ = name.has_value() ? std::move(*name) : mapper.CollectionName<T>();
  }

  const std::string& Name() const { return name_; }
  BsonAutoId AutoId() const { return auto_id_; }

  // Queries.
  ZoltQueryable<T> Query() const {
    ZoltQueryable<T> query(*engine_, *mapper_, name_, std::make_shared<docdb::Query>());
    query.Include(includes_);
    return query;
  }
  int32_t Count() const { return Query().Count(); }
  int32_t Count(BsonExpressionPtr predicate) const {
    query_detail::CheckPredicate(predicate);
    return Query().Where(std::move(predicate)).Count();
  }
  bool Exists(BsonExpressionPtr predicate) const {
    query_detail::CheckPredicate(predicate);
    return Query().Where(std::move(predicate)).Exists();
  }
  Generator<T> Find(BsonExpressionPtr predicate, int32_t skip = 0, int32_t limit = kAll) const {
    query_detail::CheckPredicate(predicate);
    return Query().Where(std::move(predicate)).Skip(skip).Limit(limit).ToEnumerable();
  }
  // ArgumentNullException "id" for a null id.
  std::optional<T> FindById(const BsonValue& id) const {
    collection_detail::CheckId(id);
    return First(Find(BsonExpression::Create("_id = @0", std::vector<BsonValue>{id})));
  }
  std::optional<T> FindOne(BsonExpressionPtr predicate) const {
    return First(Find(std::move(predicate)));
  }
  Generator<T> FindAll() const { return Query().ToEnumerable(); }

  // Indexes: true when the engine created it, false when one of that name exists.
  bool EnsureIndex(const std::string& name, BsonExpressionPtr expression, bool unique = false) {
    collection_detail::CheckIndexName(name);
    collection_detail::CheckIndexExpression(expression);
    return engine_->EnsureIndex(name_, name, std::move(expression), unique);
  }
  bool EnsureIndex(BsonExpressionPtr expression, bool unique = false) {
    collection_detail::CheckIndexExpression(expression);
    std::string name = collection_detail::IndexNameOf(*expression);
    return engine_->EnsureIndex(name_, name, std::move(expression), unique);
  }

  // Writes.
  // The stored `_id`; an empty auto-id is assigned by the engine and written into the record.
  BsonValue Insert(T& record) {
    BsonDocument document = mapper_->ToDocument(record);
    bool cleared = ClearEmptyId(document);
    engine_->Insert(name_, collection_detail::OneDocument(document), auto_id_);
    BsonValue id = document.Get("_id");
    if constexpr (!kIsDocument) {
      if (cleared)
        entity_->WriteBackId(record, document, *mapper_);
    }
    return id;
  }
  // The records are mapped one at a time while the engine reads them.
  template <class Records>
  int32_t InsertBulk(Records& records) {
    return engine_->Insert(name_, Documents(records), auto_id_);
  }
  // True when a stored document had the record's `_id` and was replaced.
  bool Update(const T& record) {
    return engine_->Update(name_, collection_detail::OneDocument(mapper_->ToDocument(record))) > 0;
  }
  int32_t UpdateMany(BsonExpressionPtr transform, BsonExpressionPtr predicate) {
    collection_detail::CheckUpdateMany(transform, predicate);
    return engine_->UpdateMany(name_, std::move(transform), std::move(predicate));
  }
  // True when the record was inserted, false when it replaced a stored one.
  bool Upsert(T& record) {
    std::span<T> one(&record, 1);
    return engine_->Upsert(name_, Documents(one), auto_id_) == 1;
  }
  // The number inserted.
  template <class Records>
  int32_t Upsert(Records& records) {
    return engine_->Upsert(name_, Documents(records), auto_id_);
  }
  // ArgumentNullException "id" for a null id.
  bool Delete(const BsonValue& id) {
    collection_detail::CheckId(id);
    return engine_->Delete(name_, collection_detail::OneValue(id)) == 1;
  }
  int32_t DeleteAll() { return engine_->DeleteMany(name_, nullptr); }
  int32_t DeleteMany(BsonExpressionPtr predicate) {
    query_detail::CheckPredicate(predicate);
    return engine_->DeleteMany(name_, std::move(predicate));
  }

  // The same operations with a typed selector (selector.h) in place of the expression; its
  // constants reach the engine as parameters.
  template <class R>
  int32_t Count(const Selector<T, R>& predicate) const {
    return Count(mapper_->GetExpression(predicate));
  }
  template <class R>
  bool Exists(const Selector<T, R>& predicate) const {
    return Exists(mapper_->GetExpression(predicate));
  }
  template <class R>
  Generator<T> Find(const Selector<T, R>& predicate, int32_t skip = 0, int32_t limit = kAll) const {
    return Find(mapper_->GetExpression(predicate), skip, limit);
  }
  template <class R>
  std::optional<T> FindOne(const Selector<T, R>& predicate) const {
    return FindOne(mapper_->GetExpression(predicate));
  }
  template <class R>
  bool EnsureIndex(const std::string& name, const Selector<T, R>& expression, bool unique = false) {
    return EnsureIndex(name, mapper_->GetExpression(expression), unique);
  }
  template <class R>
  bool EnsureIndex(const Selector<T, R>& expression, bool unique = false) {
    return EnsureIndex(mapper_->GetExpression(expression), unique);
  }
  template <class R>
  int32_t DeleteMany(const Selector<T, R>& predicate) {
    return DeleteMany(mapper_->GetExpression(predicate));
  }

 private:
  static constexpr bool kIsDocument = std::is_same_v<T, BsonDocument>;

  static std::optional<T> First(Generator<T> results) {
    for (T& item : results)
      return std::move(item);
    return std::nullopt;
  }
  bool ClearEmptyId(BsonDocument& document) const {
    return entity_ != nullptr && entity_->RemoveEmptyId(document, auto_id_);
  }
  template <class Records>
  Generator<BsonDocument> Documents(Records& records) const {
    if constexpr (kIsDocument)
      return collection_detail::PlainDocuments(records);
    else
      return MapRecordsForInsert<T>(*mapper_, auto_id_, records);
  }

  std::string name_;
  IZoltEngine* engine_;
  std::vector<BsonExpressionPtr> includes_;  // handed to every query; nothing adds to it yet
  const BsonMapper* mapper_;
  const EntityMapper* entity_ = nullptr;
  BsonAutoId auto_id_;
};

}  // namespace docdb
