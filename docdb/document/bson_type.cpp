/*
 * Maps each BSON kind to its text name through one switch over the enum.
 */
#include "docdb/document/bson_type.h"

namespace docdb {

std::string BsonTypeName(BsonType type) {
  switch (type) {
    case BsonType::MinValue:
      return "MinValue";
    case BsonType::Null:
      return "Null";
    case BsonType::Int32:
      return "Int32";
    case BsonType::Int64:
      return "Int64";
    case BsonType::Double:
      return "Double";
    case BsonType::Decimal:
      return "Decimal";
    case BsonType::String:
      return "String";
    case BsonType::Document:
      return "Document";
    case BsonType::Array:
      return "Array";
    case BsonType::Binary:
      return "Binary";
    case BsonType::ObjectId:
      return "ObjectId";
    case BsonType::Guid:
      return "Guid";
    case BsonType::Boolean:
      return "Boolean";
    case BsonType::DateTime:
      return "DateTime";
    case BsonType::MaxValue:
      return "MaxValue";
  }
  // Reached only by a code outside the enum, since each case returns: code 20 gives "20". Without
  // a default in the switch, a compiler can warn when a new kind has no case.
  return std::to_string(static_cast<int>(type));
}

}  // namespace docdb
