/*
 * Turns one command into one engine call by recursive descent over a shared tokenizer. Execute
 * only peeks at the first word and picks a parse method, which reads that word again itself,
 * consumes its clauses in a fixed order and wraps the engine's answer in a reader. Since the
 * methods share the tokenizer's position, each must consume exactly its own tokens before the next
 * one runs. Most commands check for the end of the command before calling the engine, so trailing
 * text is refused before anything changes; INSERT parses its documents while the engine is already
 * taking them.
 */
#include "docdb/engine/sql_parser.h"

#include <cerrno>
#include <cstdlib>

#include "docdb/document/json_reader.h"
#include "docdb/document/json_serializer.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/bson_data_reader.h"
#include "docdb/engine/parsed_update_cache.h"

namespace docdb {
namespace {

// A semicolon ends a command just as the end of input does, so text after it stays in the
// tokenizer.
bool IsEnd(const Token& token) {
  return token.Type == TokenType::SemiColon || token.Type == TokenType::Eof;
}

int32_t ToInt32(const Token& token) {
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a valid number. 2147483647 passes; 2147483648 fits the long long but fails the range
  // test and throws.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(token.Value.c_str(), &end, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    throw OverflowException();
  return static_cast<int32_t>(value);
}

}  // namespace

// Whether the tokenizer is untouched has to be recorded here, before Execute peeks at the first
// token. Missing parameters become an empty document, so the parse methods need no test for them.
SqlParser::SqlParser(IZoltEngine& engine, Tokenizer& tokenizer,
                     std::optional<BsonDocument> parameters)
    : engine_(engine),
      tokenizer_(tokenizer),
      parameters_(parameters ? *parameters : BsonDocument()),
      whole_text_(!tokenizer.Started()) {}

const Collation& SqlParser::CommandCollation() {
  std::call_once(collation_once_,
                 [&] { collation_.emplace(engine_.Pragma("COLLATION").AsString()); });
  return *collation_;
}

// Reads from the shared tokenizer and binds the command's parameters. Callers go on with LookAhead
// to find the clause that follows the expression.
BsonExpressionPtr SqlParser::ParseExpression(BsonExpressionParserMode mode) {
  return BsonExpression::Create(tokenizer_, mode, parameters_);
}

void SqlParser::ExpectWord(const char* keyword) {
  const Token& token = tokenizer_.ReadToken();
  if (!token.Is(keyword))
    throw ZoltException::UnexpectedToken(&token, std::string(keyword));
}

// Takes a single word only. Unlike ParseCollection it does not read an option list, so UPDATE,
// DELETE and the index commands refuse "$name(...)" at the parenthesis.
std::string SqlParser::ReadName() {
  const Token& token = tokenizer_.ReadToken();
  if (token.Type != TokenType::Word)
    throw ZoltException::UnexpectedToken(&token);
  return token.Value;
}

// Consumes the terminator as well as checking it; call it before the engine call of a command that
// changes data.
void SqlParser::ReadEnd() {
  const Token& token = tokenizer_.ReadToken();
  if (!IsEnd(token))
    throw ZoltException::UnexpectedToken(&token);
}

// This is a coarse test: any word passes, even one that starts no clause. Such a word matches none
// of the later clause tests and is refused by the final ReadEnd.
void SqlParser::CheckClauseStart(const Token& token) {
  if (token.Type != TokenType::SemiColon && token.Type != TokenType::Word &&
      token.Type != TokenType::Eof) {
    throw ZoltException::UnexpectedToken(&token);
  }
}

std::unique_ptr<IBsonDataReader> SqlParser::Execute() {
  // Peeking leaves the keyword in place, because each parse method begins by reading it.
  const Token& ahead = tokenizer_.LookAhead();
  if (ahead.Type == TokenType::Word) {
    if (ahead.Is("SELECT") || ahead.Is("EXPLAIN"))
      return ParseSelect();
    if (ahead.Is("INSERT"))
      return ParseInsert();
    if (ahead.Is("UPDATE"))
      return ParseUpdate();
    if (ahead.Is("DELETE"))
      return ParseDelete();
    if (ahead.Is("CREATE"))
      return ParseCreate();
    if (ahead.Is("DROP"))
      return ParseDrop();
    if (ahead.Is("RENAME"))
      return ParseRename();
    if (ahead.Is("CHECKPOINT"))
      return ParseCheckpoint();
    if (ahead.Is("REBUILD"))
      return ParseRebuild();
    if (ahead.Is("BEGIN"))
      return ParseTransaction("BEGIN");
    if (ahead.Is("COMMIT"))
      return ParseTransaction("COMMIT");
    if (ahead.Is("ROLLBACK"))
      return ParseTransaction("ROLLBACK");
    if (ahead.Is("PRAGMA"))
      return ParsePragma();
  }
  throw ZoltException::UnexpectedToken(&ahead);
}

std::string SqlParser::ParseCollection(Tokenizer& tokenizer, BsonValue& options,
                                       std::string& full) {
  const Token& token = tokenizer.ReadToken();
  if (token.Type != TokenType::Word)
    throw ZoltException::UnexpectedToken(&token);
  std::string name = token.Value;
  options = BsonValue::Null;
  full = name;
  // A parenthesis opens options only after a name starting with "$"; after any other name it is
  // left unread for the caller.
  if (!name.empty() && name[0] == '$' && tokenizer.LookAhead().Type == TokenType::OpenParenthesis) {
    tokenizer.ReadToken();
    // Empty parentheses count as no options: "$name()" gives null options and the full name
    // "$name".
    if (tokenizer.LookAhead().Type == TokenType::CloseParenthesis) {
      tokenizer.ReadToken();
    } else {
      JsonReader reader(tokenizer);
      options = reader.Deserialize();
      const Token& close = tokenizer.ReadToken();
      if (close.Type != TokenType::CloseParenthesis)
        throw ZoltException::UnexpectedToken(&close);
      // The options are written out again from the parsed value, so the full name does not keep
      // the spacing of the command text. SELECT and INSERT hand this full name to the engine, not
      // the separate options value.
      full = name + "(" + JsonSerializer::Serialize(options) + ")";
    }
  }
  return name;
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseSelect() {
  auto query = std::make_shared<docdb::Query>();
  {
    const Token& first = tokenizer_.ReadToken();
    if (first.Is("EXPLAIN")) {
      query->ExplainPlan = true;
      ExpectWord("SELECT");
    } else if (!first.Is("SELECT")) {
      throw ZoltException::UnexpectedToken(&first, std::string("SELECT"));
    }
  }
  query->Select = ParseExpression(BsonExpressionParserMode::SelectDocument);
  // Without FROM there is no collection to query, so the expression is evaluated right here. Only
  // the first value is used, or null if there is none. A document is returned as it is, anything
  // else is wrapped: the value 3 comes back as {expr: 3}.
  if (IsEnd(tokenizer_.LookAhead())) {
    const Collation& collation = CommandCollation();
    std::vector<BsonValue> values = query->Select->Execute(&collation).ToVector();
    BsonValue value = values.empty() ? BsonValue::Null : values.front();
    if (value.IsDocument())
      return std::make_unique<BsonDataReader>(value);
    BsonDocument wrapped;
    wrapped.Set("expr", value);
    return std::make_unique<BsonDataReader>(BsonValue(wrapped));
  }
  // INTO stands between the select expression and FROM, and its target may carry an id type, as in
  // "INTO copies:INT FROM orders".
  if (tokenizer_.LookAhead().Is("INTO")) {
    tokenizer_.ReadToken();
    BsonValue options;
    std::string full;
    ParseCollection(tokenizer_, options, full);
    query->Into = full;
    query->IntoAutoId = ParseWithAutoId();
  }
  ExpectWord("FROM");
  BsonValue options;
  std::string collection;
  ParseCollection(tokenizer_, options, collection);

  // This is a copy that must be refreshed after each clause, or the tests below would still see
  // the word just consumed. The clauses are tested once each in this order, so one that comes too
  // late is refused by ReadEnd: in "OFFSET 10 LIMIT 5" the LIMIT is left over.
  Token ahead = tokenizer_.LookAhead();
  CheckClauseStart(ahead);
  if (ahead.Is("INCLUDE")) {
    tokenizer_.ReadToken();
    for (BsonExpressionPtr& include : ParseListOfExpressions())
      query->Includes.push_back(include);
    ahead = tokenizer_.LookAhead();
    CheckClauseStart(ahead);
  }
  if (ahead.Is("WHERE")) {
    tokenizer_.ReadToken();
    query->Where.push_back(ParseExpression());
    ahead = tokenizer_.LookAhead();
    CheckClauseStart(ahead);
  }
  if (ahead.Is("GROUP")) {
    tokenizer_.ReadToken();
    ExpectWord("BY");
    query->GroupBy = ParseExpression();
    ahead = tokenizer_.LookAhead();
    // HAVING is looked for only inside GROUP BY; on its own it matches no clause and is an
    // unexpected token. The clause check waits until after it, so that it covers whichever
    // expression came last.
    if (ahead.Is("HAVING")) {
      tokenizer_.ReadToken();
      query->Having = ParseExpression();
      ahead = tokenizer_.LookAhead();
    }
    CheckClauseStart(ahead);
  }
  if (ahead.Is("ORDER")) {
    tokenizer_.ReadToken();
    ExpectWord("BY");
    query->OrderBy = ParseExpression();
    ahead = tokenizer_.LookAhead();
    // With neither word the query keeps the order it was constructed with.
    if (ahead.Is("ASC")) {
      tokenizer_.ReadToken();
      query->Order = Query::Ascending;
    } else if (ahead.Is("DESC")) {
      tokenizer_.ReadToken();
      query->Order = Query::Descending;
    }
    ahead = tokenizer_.LookAhead();
    CheckClauseStart(ahead);
  }
  if (ahead.Is("LIMIT")) {
    tokenizer_.ReadToken();
    const Token& number = tokenizer_.ReadToken();
    // Only an integer literal is accepted here and for OFFSET; no expression or parameter is
    // evaluated.
    if (number.Type != TokenType::Int)
      throw ZoltException::UnexpectedToken(&number);
    query->Limit = ToInt32(number);
    ahead = tokenizer_.LookAhead();
    CheckClauseStart(ahead);
  }
  if (ahead.Is("OFFSET")) {
    tokenizer_.ReadToken();
    const Token& number = tokenizer_.ReadToken();
    if (number.Type != TokenType::Int)
      throw ZoltException::UnexpectedToken(&number);
    query->Offset = ToInt32(number);
    ahead = tokenizer_.LookAhead();
    CheckClauseStart(ahead);
  }
  if (ahead.Is("FOR")) {
    tokenizer_.ReadToken();
    ExpectWord("UPDATE");
    query->ForUpdate = true;
  }
  // The whole command has to be valid before the engine sees the query.
  ReadEnd();
  return engine_.Query(collection, query);
}

// Reads the optional id type after a collection name. "orders" and "orders:OBJECTID" both give
// ObjectId, "orders:LONG" gives Int64, and an unknown type after the colon is an error instead of
// falling back to the default.
BsonAutoId SqlParser::ParseWithAutoId() {
  if (tokenizer_.LookAhead().Type != TokenType::Colon)
    return BsonAutoId::ObjectId;
  tokenizer_.ReadToken();
  const Token& kind = tokenizer_.ReadToken();
  if (kind.Type == TokenType::Word) {
    if (kind.Is("GUID"))
      return BsonAutoId::Guid;
    if (kind.Is("INT"))
      return BsonAutoId::Int32;
    if (kind.Is("LONG"))
      return BsonAutoId::Int64;
    if (kind.Is("OBJECTID"))
      return BsonAutoId::ObjectId;
  }
  throw ZoltException::UnexpectedToken(&kind);
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseInsert() {
  ExpectWord("INSERT");
  ExpectWord("INTO");
  BsonValue options;
  std::string collection;
  ParseCollection(tokenizer_, options, collection);
  BsonAutoId auto_id = ParseWithAutoId();
  ExpectWord("VALUES");
  // The engine pulls documents from the generator as it inserts, so a syntax error in the third
  // document surfaces inside Insert after two were handed over. There is no ReadEnd here because
  // the generator consumes the terminator itself.
  int count = engine_.Insert(collection, ParseListOfDocuments(), auto_id);
  return std::make_unique<BsonDataReader>(BsonValue(count));
}

// The coroutine keeps using this parser and its tokenizer between documents, so both must stay
// alive and nothing else may read tokens until it finishes.
Generator<BsonDocument> SqlParser::ParseListOfDocuments() {
  while (true) {
    JsonReader reader(tokenizer_);
    BsonValue value = reader.Deserialize();
    if (!value.IsDocument()) {
      throw ZoltException::UnexpectedToken("Value must be a valid document", &tokenizer_.Current());
    }
    co_yield value.AsDocument();
    // The separator is read only when the consumer asks for more. For "{a: 1}, {b: 2};" the comma
    // leads to the second document and the semicolon ends the sequence.
    const Token& next = tokenizer_.ReadToken();
    if (next.Type == TokenType::Comma)
      continue;
    if (IsEnd(next))
      co_return;
    throw ZoltException::UnexpectedToken(&next);
  }
}

// At least one expression is required; each comma then demands another.
std::vector<BsonExpressionPtr> SqlParser::ParseListOfExpressions() {
  std::vector<BsonExpressionPtr> expressions;
  expressions.push_back(ParseExpression());
  while (tokenizer_.LookAhead().Type == TokenType::Comma) {
    tokenizer_.ReadToken();
    expressions.push_back(ParseExpression());
  }
  return expressions;
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseUpdate() {
  // The same text comes back with other parameter values (a row per user): a whole text parsed
  // before is bound to its parsed form.
  std::optional<ParsedUpdate> update;
  // The lookup comes before any token is consumed, and a hit skips the parsing below entirely. The
  // current parameters are passed along because the stored form must be bound to this call's
  // values.
  if (whole_text_)
    update = ParsedUpdateCache::Shared().Find(tokenizer_.Source(), parameters_);
  if (!update) {
    ExpectWord("UPDATE");
    update.emplace();
    update->Collection = ReadName();
    ExpectWord("SET");
    update->Transform = ParseExpression(BsonExpressionParserMode::UpdateDocument);
    if (tokenizer_.LookAhead().Is("WHERE")) {
      tokenizer_.ReadToken();
      update->Predicate = ParseExpression();
    }
    ReadEnd();
    // Keeping comes after ReadEnd, so a text with a syntax error is not stored. A text that
    // stopped at a semicolon is left out too: a hit does not advance the tokenizer, so a caller
    // going on to a following command would meet this UPDATE again.
    if (whole_text_ && tokenizer_.Current().Type == TokenType::Eof)
      ParsedUpdateCache::Shared().Keep(tokenizer_.Source(), *update);
  }
  return std::make_unique<BsonDataReader>(
      BsonValue(engine_.UpdateMany(update->Collection, update->Transform, update->Predicate)));
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseDelete() {
  ExpectWord("DELETE");
  std::string collection = ReadName();
  // Without WHERE this stays unset and is passed to the engine that way.
  BsonExpressionPtr predicate;
  if (tokenizer_.LookAhead().Is("WHERE")) {
    tokenizer_.ReadToken();
    predicate = ParseExpression();
  }
  ReadEnd();
  return std::make_unique<BsonDataReader>(BsonValue(engine_.DeleteMany(collection, predicate)));
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseCreate() {
  ExpectWord("CREATE");
  bool unique = false;
  {
    const Token& token = tokenizer_.ReadToken();
    if (token.Is("UNIQUE")) {
      unique = true;
      ExpectWord("INDEX");
    } else if (!token.Is("INDEX")) {
      throw ZoltException::UnexpectedToken(&token, std::string("INDEX"));
    }
  }
  std::string name = ReadName();
  ExpectWord("ON");
  std::string collection = ReadName();
  const Token& open = tokenizer_.ReadToken();
  if (open.Type != TokenType::OpenParenthesis)
    throw ZoltException::UnexpectedToken(&open);
  // The index expression gets an empty parameter document instead of the command's own, since an
  // index outlives the command and its parameter values.
  BsonExpressionPtr expression =
      BsonExpression::Create(tokenizer_, BsonExpressionParserMode::Full, BsonDocument());
  const Token& close = tokenizer_.ReadToken();
  if (close.Type != TokenType::CloseParenthesis)
    throw ZoltException::UnexpectedToken(&close);
  ReadEnd();
  return std::make_unique<BsonDataReader>(
      BsonValue(engine_.EnsureIndex(collection, name, expression, unique)));
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseDrop() {
  ExpectWord("DROP");
  const Token& kind = tokenizer_.ReadToken();
  if (kind.Is("INDEX")) {
    // An index is addressed through its collection: "DROP INDEX users.mail" gives collection
    // "users" and index "mail", with the period as a token of its own.
    std::string collection = ReadName();
    const Token& period = tokenizer_.ReadToken();
    if (period.Type != TokenType::Period)
      throw ZoltException::UnexpectedToken(&period);
    std::string name = ReadName();
    ReadEnd();
    return std::make_unique<BsonDataReader>(BsonValue(engine_.DropIndex(collection, name)));
  }
  if (kind.Is("COLLECTION")) {
    std::string name = ReadName();
    ReadEnd();
    return std::make_unique<BsonDataReader>(BsonValue(engine_.DropCollection(name)));
  }
  throw ZoltException::UnexpectedToken(&kind, std::string("INDEX|COLLECTION"));
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseRename() {
  ExpectWord("RENAME");
  ExpectWord("COLLECTION");
  std::string name = ReadName();
  ExpectWord("TO");
  std::string new_name = ReadName();
  ReadEnd();
  return std::make_unique<BsonDataReader>(BsonValue(engine_.RenameCollection(name, new_name)));
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseCheckpoint() {
  ExpectWord("CHECKPOINT");
  ReadEnd();
  return std::make_unique<BsonDataReader>(BsonValue(static_cast<int32_t>(engine_.Checkpoint())));
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseRebuild() {
  ExpectWord("REBUILD");
  // With no options document the engine receives a null pointer, not a default RebuildOptions.
  if (IsEnd(tokenizer_.LookAhead())) {
    tokenizer_.ReadToken();
    return std::make_unique<BsonDataReader>(
        BsonValue(static_cast<int32_t>(engine_.Rebuild(nullptr))));
  }
  // Copied before the reader moves the tokenizer on, so that the error can point at the start of a
  // value that is not a document.
  Token start = tokenizer_.LookAhead();
  JsonReader reader(tokenizer_);
  BsonValue value = reader.Deserialize();
  if (!value.IsDocument())
    throw ZoltException::UnexpectedToken(&start);
  RebuildOptions options;
  BsonDocument document = value.AsDocument();
  BsonValue password = document.Get("password");
  // Only a string sets an option; a missing field or another type leaves its default, and the same
  // goes for the collation.
  if (password.IsString())
    options.Password = password.AsString();
  BsonValue collation = document.Get("collation");
  if (collation.IsString())
    options.Collation.emplace(collation.AsString());
  int64_t saved = engine_.Rebuild(&options);
  return std::make_unique<BsonDataReader>(
      BsonValue(static_cast<int32_t>(static_cast<uint32_t>(saved & 0xFFFFFFFF))));
}

std::unique_ptr<IBsonDataReader> SqlParser::ParseTransaction(const char* keyword) {
  ExpectWord(keyword);
  const Token& token = tokenizer_.ReadToken();
  if (token.Type != TokenType::SemiColon && token.Type != TokenType::Word &&
      token.Type != TokenType::Eof) {
    throw ZoltException::UnexpectedToken(&token);
  }
  if (token.Is("TRANS") || token.Is("TRANSACTION"))
    ReadEnd();
  bool result;
  // Made a std::string so that == compares text; between two const char pointers it would compare
  // addresses. Execute passes just three keywords, which leaves ROLLBACK for the last branch.
  std::string word = keyword;
  if (word == "BEGIN") {
    result = engine_.BeginTrans();
  } else if (word == "COMMIT") {
    result = engine_.Commit();
  } else {
    result = engine_.Rollback();
  }
  return std::make_unique<BsonDataReader>(BsonValue(result));
}

std::unique_ptr<IBsonDataReader> SqlParser::ParsePragma() {
  ExpectWord("PRAGMA");
  std::string name = ReadName();
  const Token& token = tokenizer_.ReadToken();
  if (IsEnd(token))
    return std::make_unique<BsonDataReader>(engine_.Pragma(name));
  if (token.Type == TokenType::Equals) {
    JsonReader reader(tokenizer_);
    BsonValue value = reader.Deserialize();
    ReadEnd();
    return std::make_unique<BsonDataReader>(BsonValue(engine_.Pragma(name, value)));
  }
  throw ZoltException::UnexpectedToken(&token);
}

}  // namespace docdb
