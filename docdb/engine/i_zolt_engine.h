#pragma once
// The engine interface through which the client, the typed collections and the command language
// reach one database. Implemented by ZoltEngine (and by the client's shared-mode wrapper). Any
// thread may call it; each thread has at most one current transaction. Document and id sequences
// are read once, lazily, inside the operation's transaction.
#include <cstdint>
#include <memory>
#include <string>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/i_bson_data_reader.h"
#include "docdb/engine/rebuild_options.h"

namespace docdb {

class IZoltEngine {
 public:
  virtual ~IZoltEngine() = default;

  virtual bool BeginTrans() = 0;
  virtual bool Commit() = 0;
  virtual bool Rollback() = 0;

  virtual std::unique_ptr<IBsonDataReader> Query(const std::string& collection,
                                                 std::shared_ptr<docdb::Query> query) = 0;
  virtual BsonValue Pragma(const std::string& name) = 0;
  virtual bool Pragma(const std::string& name, const BsonValue& value) = 0;
  virtual int Checkpoint() = 0;
  virtual int64_t Rebuild(const RebuildOptions* options) = 0;

  virtual int Insert(const std::string& collection, Generator<BsonDocument> docs,
                     BsonAutoId auto_id) = 0;
  virtual int Update(const std::string& collection, Generator<BsonDocument> docs) = 0;
  virtual int UpdateMany(const std::string& collection, BsonExpressionPtr transform,
                         BsonExpressionPtr predicate) = 0;
  virtual int Upsert(const std::string& collection, Generator<BsonDocument> docs,
                     BsonAutoId auto_id) = 0;
  virtual int Delete(const std::string& collection, Generator<BsonValue> ids) = 0;
  virtual int DeleteMany(const std::string& collection, BsonExpressionPtr predicate) = 0;

  virtual bool DropCollection(const std::string& name) = 0;
  virtual bool RenameCollection(const std::string& name, const std::string& new_name) = 0;
  virtual bool DropIndex(const std::string& collection, const std::string& name) = 0;
  virtual bool EnsureIndex(const std::string& collection, const std::string& name,
                           BsonExpressionPtr expression, bool unique) = 0;

  virtual void Dispose() = 0;
};

// The items of a vector as a sequence for the operations above.
template <class T>
Generator<T> FromVector(std::vector<T> items) {
  for (T& item : items)
    co_yield item;
}

}  // namespace docdb
