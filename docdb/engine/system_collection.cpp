/*
 * Gives the virtual collections their common behaviour: a name check at construction, refusal of
 * output by default, and helpers for reading the parameter value. GetOption picks a value by key
 * and checks its type, while ToInt32 converts leniently.
 */
#include "docdb/engine/system_collection.h"

#include "docdb/document/invariant_number.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

SystemCollection::SystemCollection(std::string name, Producer input)
    : name_(std::move(name)), input_(std::move(input)) {
  if (name_.empty() || name_[0] != '$') {
    throw ArgumentException("System collection name must starts with $", "name");
  }
}

int SystemCollection::Output(Generator<BsonDocument>, const BsonValue&) {
  throw ZoltException(0, name_ + " do not support as output collection");
}

// Whether a default is given decides how a bare value is read: options 5 give 5 without a default,
// but 10 with a default of 10.
std::optional<BsonValue> SystemCollection::GetOption(
    const BsonValue& options, const std::string& key,
    const std::optional<BsonValue>& default_value) {
  if (!options.IsDocument()) {
    if (default_value)
      return default_value;
    return options;
  }
  const BsonValue* found = options.FindMember(key);
  if (found == nullptr)
    return default_value;
  // Types must match exactly, with no conversion; without a default a value of any type passes.
  if (!default_value || found->Type() == default_value->Type())
    return *found;
  throw ZoltException(
      0, "Parameter `" + key + "` expect " + BsonTypeName(default_value->Type()) + " value type");
}

int32_t SystemCollection::ToInt32(const BsonValue& value) {
  if (value.IsNumber())
    return value.AsInt32();
  if (value.IsBoolean())
    return value.AsBoolean() ? 1 : 0;
  if (value.IsNull())
    return 0;
  if (value.IsString())
    return InvariantNumber::ParseInt32(value.AsString());
  throw InvalidCastException("Unable to convert " + BsonTypeName(value.Type()) + " to Int32.");
}

}  // namespace docdb
