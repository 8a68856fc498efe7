#pragma once
// Small helpers shared by the engine tests: open an engine on a file or in memory, run a SQL
// command, read every result, and expect a ZoltException with a given code.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/json_reader.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/sql_parser.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb::fixtures {

inline EngineSettings FileSettings(const std::filesystem::path& path,
                                   std::optional<std::string> password = std::nullopt) {
  EngineSettings settings;
  settings.Filename = path.string();
  settings.Password = std::move(password);
  return settings;
}

inline EngineSettings MemorySettings() {
  EngineSettings settings;
  settings.Filename = ":memory:";
  return settings;
}

// All values of a reader.
inline std::vector<BsonValue> ReadAll(IBsonDataReader& reader) {
  std::vector<BsonValue> values;
  while (reader.Read())
    values.push_back(reader.Current());
  return values;
}

// Runs one command and returns all its values.
inline std::vector<BsonValue> Sql(IZoltEngine& engine, const std::string& command,
                                  std::optional<BsonDocument> parameters = std::nullopt) {
  Tokenizer tokenizer(command);
  SqlParser parser(engine, tokenizer, parameters);
  std::unique_ptr<IBsonDataReader> reader = parser.Execute();
  return ReadAll(*reader);
}

// The single value of a command.
inline BsonValue SqlValue(IZoltEngine& engine, const std::string& command) {
  std::vector<BsonValue> values = Sql(engine, command);
  EXPECT_EQ(values.size(), 1u) << command;
  return values.empty() ? BsonValue::Null : values.front();
}

inline BsonDocument Json(const std::string& text) {
  JsonReader reader(text);
  return reader.Deserialize().AsDocument();
}

inline int InsertJson(IZoltEngine& engine, const std::string& collection,
                      const std::vector<std::string>& documents,
                      BsonAutoId auto_id = BsonAutoId::ObjectId) {
  std::vector<BsonDocument> parsed;
  for (const std::string& text : documents)
    parsed.push_back(Json(text));
  return engine.Insert(collection, FromVector(std::move(parsed)), auto_id);
}

// Runs `action` and checks it throws a ZoltException with `code` (and, when given, `message`).
inline void ExpectZolt(int code, const std::function<void()>& action,
                       const std::string& message = {}) {
  try {
    action();
    ADD_FAILURE() << "expected ZoltException " << code;
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
    if (!message.empty()) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace docdb::fixtures
