#pragma once
// Runs one query: takes the thread's transaction (or a query-only one), registers the cursor,
// takes the collection's snapshot, plans the query and streams the documents through the pipe
// into a data reader. Everything up to the first result runs inside the query call; the rest
// runs as the reader is read. Destroying the reader removes the cursor and releases a
// query-only transaction.
#include <memory>
#include <optional>
#include <string>

#include "docdb/document/query.h"
#include "docdb/engine/bson_data_reader.h"
#include "docdb/engine/cursor_info.h"
#include "docdb/engine/generator.h"

namespace docdb {

class ZoltEngine;

class QueryExecutor {
 public:
  // `source`: the documents of a system collection; none for a stored collection.
  QueryExecutor(ZoltEngine& engine, std::shared_ptr<CursorInfo> cursor, std::string collection,
                std::shared_ptr<const Query> query, std::optional<Generator<BsonDocument>> source);

  std::unique_ptr<IBsonDataReader> ExecuteQuery();

 private:
  std::unique_ptr<IBsonDataReader> ExecutePlain(bool explain);
  std::unique_ptr<IBsonDataReader> ExecuteQueryInto(const std::string& into, BsonAutoId auto_id);

  ZoltEngine& engine_;
  std::shared_ptr<CursorInfo> cursor_;
  std::string collection_;
  std::shared_ptr<const Query> query_;
  std::optional<Generator<BsonDocument>> source_;
};

}  // namespace docdb
