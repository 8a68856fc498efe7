/*
 * Forwards the work on one database to the engine it owns. A command goes through a reader that
 * keeps its own copy of the text, parses it and runs it at construction; transactions, checkpoint,
 * rebuild and settings go straight to the engine. Disposal reaches the engine once, whether
 * Dispose is called by hand or by the destructor, while the engine object stays allocated until
 * the database itself is destroyed.
 */
#include "docdb/client/zolt_database.h"

#include <string>

#include "docdb/document/tokenizer.h"
#include "docdb/engine/sql_parser.h"

namespace docdb {
namespace {

// A command's reader with what the command's lazy parts read from: its text and its parser.
class CommandReader : public IBsonDataReader {
 public:
  CommandReader(IZoltEngine& engine, std::string command, std::optional<BsonDocument> parameters)
      : tokenizer_(std::move(command)), parser_(engine, tokenizer_, std::move(parameters)) {
    // Runs in the body because the parser and its tokenizer must both exist first. An exception
    // from Execute leaves the constructor, so the caller gets no reader.
    reader_ = parser_.Execute();
  }

  bool Read() override { return reader_->Read(); }
  const BsonValue& Current() const override { return reader_->Current(); }
  const std::string& Collection() const override { return reader_->Collection(); }
  bool HasValues() const override { return reader_->HasValues(); }

 private:
  // Declared before parser_, which is constructed with a reference to this member; swapping the
  // two would hand the parser a tokenizer not yet built.
  Tokenizer tokenizer_;
  SqlParser parser_;
  std::unique_ptr<IBsonDataReader> reader_;  // destroyed before the parser and the text
};

}  // namespace

ZoltDatabase::ZoltDatabase(std::string_view connection_string, const BsonMapper* mapper)
    : ZoltDatabase(ConnectionString(connection_string), mapper) {}

ZoltDatabase::ZoltDatabase(const ConnectionString& connection_string, const BsonMapper* mapper)
    : engine_(connection_string.CreateEngine()),
      mapper_(mapper != nullptr ? mapper : &BsonMapper::Global()) {}

ZoltDatabase::ZoltDatabase(EngineSettings settings, ConnectionType connection,
                           const BsonMapper* mapper)
    : engine_(CreateEngine(std::move(settings), connection)),
      mapper_(mapper != nullptr ? mapper : &BsonMapper::Global()) {}

ZoltDatabase::~ZoltDatabase() {
  Dispose();
}

std::unique_ptr<IBsonDataReader> ZoltDatabase::Execute(std::string_view command,
                                                       std::optional<BsonDocument> parameters) {
  // Copies the command, since the reader can still be parsing after the storage behind the
  // caller's view is gone.
  return std::make_unique<CommandReader>(*engine_, std::string(command), std::move(parameters));
}

std::unique_ptr<IBsonDataReader> ZoltDatabase::Execute(
    std::string_view command, const std::vector<std::optional<BsonValue>>& values) {
  return Execute(command, PositionalParameters(values));
}

BsonDocument ZoltDatabase::PositionalParameters(
    const std::vector<std::optional<BsonValue>>& values) {
  BsonDocument parameters;
  // An absent value keeps its slot, so later numbers do not shift: 5, absent, 7 gives {"0": 5,
  // "1": null, "2": 7}.
  for (size_t i = 0; i < values.size(); ++i)
    parameters.Set(std::to_string(i), values[i] ? *values[i] : BsonValue::Null);
  return parameters;
}

bool ZoltDatabase::BeginTrans() {
  return engine_->BeginTrans();
}

bool ZoltDatabase::Commit() {
  return engine_->Commit();
}

bool ZoltDatabase::Rollback() {
  return engine_->Rollback();
}

int ZoltDatabase::Checkpoint() {
  return engine_->Checkpoint();
}

int64_t ZoltDatabase::Rebuild(const RebuildOptions* options) {
  return engine_->Rebuild(options);
}

int32_t ZoltDatabase::UserVersion() {
  return engine_->Pragma("USER_VERSION").AsInt32();
}

void ZoltDatabase::UtcDate(bool value) {
  engine_->Pragma("UTC_DATE", BsonValue(value));
}

void ZoltDatabase::Dispose() {
  if (disposed_)
    return;
  // Set before the engine is called, so that if its Dispose throws, the destructor does not call
  // it a second time.
  disposed_ = true;
  engine_->Dispose();
}

}  // namespace docdb
