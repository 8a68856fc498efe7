#pragma once
// A virtual "$" collection: a name and a producer of documents (its Input), optionally taking
// the options value written in parentheses after the name. Queries read it like a collection.
#include <functional>
#include <string>

#include "docdb/document/bson_document.h"
#include "docdb/engine/generator.h"

namespace docdb {

class SystemCollection {
 public:
  using Producer = std::function<Generator<BsonDocument>(const BsonValue& options)>;

  // ArgumentException when the name does not begin with "$".
  SystemCollection(std::string name, Producer input);
  virtual ~SystemCollection() = default;

  const std::string& Name() const { return name_; }
  virtual Generator<BsonDocument> Input(const BsonValue& options) { return input_(options); }
  // Receives the results of a query INTO this collection; returns how many it took.
  // NotSupportedException unless the collection takes input.
  virtual int Output(Generator<BsonDocument> source, const BsonValue& options);

 private:
  std::string name_;
  Producer input_;
};

}  // namespace docdb
