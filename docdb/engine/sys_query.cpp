/*
 * Parses and executes the SQL text inside a coroutine, then pulls one reader row for each document
 * asked for, so the statement advances only as fast as its consumer.
 */
#include "docdb/engine/sys_query.h"

#include "docdb/document/tokenizer.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/sql_parser.h"

namespace docdb {
namespace {

// Takes the value by copy because the coroutine outlives the caller's argument; tokenizer, parser
// and reader stay in its frame until the sequence ends.
Generator<BsonDocument> RunStatement(IZoltEngine& engine, BsonValue sql) {
  if (sql.IsNull())
    throw ZoltException(0, "Collection $query(sql) requires `sql` string parameter");
  Tokenizer tokenizer(sql.AsString());
  SqlParser parser(engine, tokenizer, BsonDocument());
  std::unique_ptr<IBsonDataReader> reader = parser.Execute();
  while (reader->Read()) {
    const BsonValue& value = reader->Current();
    if (value.IsDocument()) {
      co_yield value.AsDocument();
    } else {
      co_yield [&] { return BsonDocument{{"expr", value}}; }();
    }
  }
}

}  // namespace

SysQuery::SysQuery(IZoltEngine& engine) : SystemCollection("$query"), engine_(engine) {}

Generator<BsonDocument> SysQuery::Input(const BsonValue& options) {
  return RunStatement(engine_, options);
}

}  // namespace docdb
