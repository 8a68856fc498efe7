#pragma once
// The cursor over a query's results: Read advances and tells whether there is a value, Current
// is that value. Destroying the reader releases everything the query holds (its cursor entry,
// a query-only transaction). A reader must be destroyed before the engine it came from.
#include <string>

#include "docdb/document/bson_value.h"

namespace docdb {

class IBsonDataReader {
 public:
  virtual ~IBsonDataReader() = default;
  virtual bool Read() = 0;
  virtual const BsonValue& Current() const = 0;
  virtual const std::string& Collection() const = 0;
  virtual bool HasValues() const = 0;
};

}  // namespace docdb
