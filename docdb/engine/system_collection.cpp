#include "docdb/engine/system_collection.h"

#include "docdb/document/platform_errors.h"

namespace docdb {

SystemCollection::SystemCollection(std::string name, Producer input)
    : name_(std::move(name)), input_(std::move(input)) {
  if (name_.empty() || name_[0] != '$') {
    throw ArgumentException("System collection name must starts with $", "name");
  }
}

int SystemCollection::Output(Generator<BsonDocument>, const BsonValue&) {
  throw NotSupportedException(name_ + " do not support as output collection");
}

}  // namespace docdb
