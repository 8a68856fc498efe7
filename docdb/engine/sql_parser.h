#pragma once
// Reads one command of the SQL-like command language from a tokenizer and runs it at once on an
// engine: SELECT (with EXPLAIN, INTO, INCLUDE, WHERE, GROUP BY, HAVING, ORDER BY, LIMIT, OFFSET,
// FOR UPDATE), INSERT, UPDATE, DELETE, CREATE [UNIQUE] INDEX, DROP INDEX|COLLECTION, RENAME
// COLLECTION, CHECKPOINT, REBUILD, BEGIN, COMMIT, ROLLBACK and PRAGMA. Syntax errors are the
// unexpected-token error (code 203); engine errors reach the caller unchanged. Each parser runs
// one command; the INSERT values and SELECT rows are produced while the caller consumes them, so
// the tokenizer must outlive the returned reader. An UPDATE that is the whole text of a fresh
// tokenizer is parsed once per text (ParsedUpdateCache); one taken from there leaves the
// tokenizer unread past its first word.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/collation.h"
#include "docdb/document/query.h"
#include "docdb/document/tokenizer.h"
#include "docdb/engine/i_zolt_engine.h"

namespace docdb {

class SqlParser {
 public:
  SqlParser(IZoltEngine& engine, Tokenizer& tokenizer,
            std::optional<BsonDocument> parameters = std::nullopt);

  std::unique_ptr<IBsonDataReader> Execute();

  // A collection name; for "$name(options)" also the options value. `full` is the name, and
  // when there are options "(" + their JSON + ")".
  static std::string ParseCollection(Tokenizer& tokenizer, BsonValue& options, std::string& full);

 private:
  std::unique_ptr<IBsonDataReader> ParseSelect();
  std::unique_ptr<IBsonDataReader> ParseInsert();
  std::unique_ptr<IBsonDataReader> ParseUpdate();
  std::unique_ptr<IBsonDataReader> ParseDelete();
  std::unique_ptr<IBsonDataReader> ParseCreate();
  std::unique_ptr<IBsonDataReader> ParseDrop();
  std::unique_ptr<IBsonDataReader> ParseRename();
  std::unique_ptr<IBsonDataReader> ParseCheckpoint();
  std::unique_ptr<IBsonDataReader> ParseRebuild();
  std::unique_ptr<IBsonDataReader> ParseTransaction(const char* keyword);
  std::unique_ptr<IBsonDataReader> ParsePragma();
  BsonAutoId ParseWithAutoId();
  Generator<BsonDocument> ParseListOfDocuments();
  std::vector<BsonExpressionPtr> ParseListOfExpressions();

  BsonExpressionPtr ParseExpression(BsonExpressionParserMode mode = BsonExpressionParserMode::Full);
  // Reads a token that must be the word `keyword` (the unexpected-token error expecting it).
  void ExpectWord(const char* keyword);
  std::string ReadName();
  void ReadEnd();
  // The next token must be ";", a word or the end of input.
  void CheckClauseStart(const Token& token);
  const Collation& CommandCollation();

  IZoltEngine& engine_;
  Tokenizer& tokenizer_;
  BsonDocument parameters_;
  // The tokenizer was untouched when given: its whole text is this one command.
  bool whole_text_;
  std::once_flag collation_once_;
  std::optional<Collation> collation_;
};

}  // namespace docdb
