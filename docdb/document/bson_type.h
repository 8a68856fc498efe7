#pragma once
// The kinds of BSON values. The codes are stored in index keys and order values of different kinds.
#include <cstdint>
#include <string>

namespace docdb {

enum class BsonType : uint8_t {
  MinValue = 0,
  Null = 1,
  Int32 = 2,
  Int64 = 3,
  Double = 4,
  Decimal = 5,
  String = 6,
  Document = 7,
  Array = 8,
  Binary = 9,
  ObjectId = 10,
  Guid = 11,
  Boolean = 12,
  DateTime = 13,
  MaxValue = 14,
};

// The member name ("Int32", "DateTime", ...); a code above 14 gives its decimal digits.
std::string BsonTypeName(BsonType type);

}  // namespace docdb
