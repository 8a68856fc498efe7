#pragma once
// A virtual "$" collection: a name and a producer of documents (its Input), optionally taking
// the options value written in parentheses after the name. Queries read it like a collection;
// only collections that override Output take the results of a query INTO them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "docdb/document/bson_document.h"
#include "docdb/engine/generator.h"

namespace docdb {

class SystemCollection {
 public:
  using Producer = std::function<Generator<BsonDocument>(const BsonValue& options)>;

  // ArgumentException when the name does not begin with "$". Subclasses that override Input
  // pass no producer.
  explicit SystemCollection(std::string name, Producer input = {});
  virtual ~SystemCollection() = default;

  const std::string& Name() const { return name_; }
  virtual Generator<BsonDocument> Input(const BsonValue& options) { return input_(options); }
  // Receives the results of a query INTO this collection; returns how many it took.
  // ZoltException code 0 "<name> do not support as output collection" unless overridden.
  virtual int Output(Generator<BsonDocument> source, const BsonValue& options);

  // One option of the parameter value. A parameter that is not a document is itself the value
  // of an option without default, and leaves every option with a default at its default. A
  // found value must have the default's type (ZoltException code 0 naming the key otherwise).
  static std::optional<BsonValue> GetOption(const BsonValue& options, const std::string& key,
                                            const std::optional<BsonValue>& default_value = {});
  // The general conversion of an option to a 32-bit integer: numbers by value (half to even,
  // OverflowException out of range), numeric text, booleans as 1/0, null as 0;
  // InvalidCastException for anything else.
  static int32_t ToInt32(const BsonValue& value);

 private:
  std::string name_;
  Producer input_;
};

}  // namespace docdb
