#pragma once
// A data reader over a lazy sequence of values (a query's results) or over one value (a command's
// result). Over a sequence it checks the engine state, opens the sequence and fetches the first
// value at construction; each later Read checks the state again and fetches one more. Errors
// while fetching go to the engine state's handler and are raised again. Used by one thread.
#include <memory>
#include <string>

#include "docdb/engine/engine_state.h"
#include "docdb/engine/generator.h"
#include "docdb/engine/i_bson_data_reader.h"

namespace docdb {

class BsonDataReader : public IBsonDataReader {
 public:
  // One value, no collection name.
  explicit BsonDataReader(BsonValue value);
  BsonDataReader(Generator<BsonValue> values, std::string collection, EngineState& state);
  ~BsonDataReader() override = default;

  bool Read() override;
  const BsonValue& Current() const override { return current_; }
  const std::string& Collection() const override { return collection_; }
  bool HasValues() const override { return has_values_; }

 private:
  bool Fetch();

  Generator<BsonValue> values_;
  std::string collection_;
  EngineState* state_ = nullptr;
  BsonValue current_;
  bool has_values_ = false;
  bool is_first_ = true;
  bool single_ = false;
};

}  // namespace docdb
