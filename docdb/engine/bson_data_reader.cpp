/*
 * Puts a single value and a lazy sequence behind the same Read loop. For a sequence, the value
 * held is fetched ahead only once, at construction, so the first Read just releases it.
 */
#include "docdb/engine/bson_data_reader.h"

namespace docdb {

BsonDataReader::BsonDataReader(BsonValue value)
    : current_(std::move(value)), has_values_(true), single_(true) {}

BsonDataReader::BsonDataReader(Generator<BsonValue> values, std::string collection,
                               EngineState& state)
    : values_(std::move(values)), collection_(std::move(collection)), state_(&state) {
  try {
    state_->Validate();
    has_values_ = Fetch();
  } catch (...) {
    state_->Handle(std::current_exception());
    throw;
  }
}

bool BsonDataReader::Fetch() {
  BsonValue* next = values_.Next();
  if (next == nullptr) {
    // Drops the last value, so Current gives null after the end.
    current_ = BsonValue::Null;
    return false;
  }
  current_ = std::move(*next);
  return true;
}

bool BsonDataReader::Read() {
  if (single_) {
    bool first = is_first_;
    is_first_ = false;
    return first;
  }
  // Once the sequence has ended, later calls stop here and never ask it again.
  if (!has_values_)
    return false;
  if (is_first_) {
    is_first_ = false;
    return true;
  }
  try {
    state_->Validate();
    has_values_ = Fetch();
    return has_values_;
  } catch (...) {
    state_->Handle(std::current_exception());
    throw;
  }
}

}  // namespace docdb
