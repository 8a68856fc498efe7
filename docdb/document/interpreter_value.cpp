/*
 * Puts names to kinds, types and values, and gives the access paths of a value that are not
 * inline. A type or value first looks for a name of its own, from its enumeration or its array
 * element, and falls back to the plain kind name. The cast failure uses the same kind names in its
 * message. Nothing here changes a value.
 */
#include "docdb/document/interpreter_value.h"

#include "docdb/document/platform_errors.h"

namespace docdb {

// The result points at a string literal, so it needs no freeing. A kind added to the enumeration
// needs a case here, else it gets the empty name that Absent has.
const char* InterpreterKindName(InterpreterKind kind) {
  switch (kind) {
    case InterpreterKind::Absent:
      return "";
    case InterpreterKind::Object:
      return "Object";
    case InterpreterKind::Text:
      return "String";
    case InterpreterKind::Boolean:
      return "Boolean";
    case InterpreterKind::Byte:
      return "Byte";
    case InterpreterKind::SByte:
      return "SByte";
    case InterpreterKind::Int16:
      return "Int16";
    case InterpreterKind::UInt16:
      return "UInt16";
    case InterpreterKind::Int32:
      return "Int32";
    case InterpreterKind::UInt32:
      return "UInt32";
    case InterpreterKind::Int64:
      return "Int64";
    case InterpreterKind::UInt64:
      return "UInt64";
    case InterpreterKind::Single:
      return "Single";
    case InterpreterKind::Double:
      return "Double";
    case InterpreterKind::Decimal:
      return "Decimal";
    case InterpreterKind::Char:
      return "Char";
    case InterpreterKind::DateTime:
      return "DateTime";
    case InterpreterKind::DateTimeOffset:
      return "DateTimeOffset";
    case InterpreterKind::TimeSpan:
      return "TimeSpan";
    case InterpreterKind::Guid:
      return "Guid";
    case InterpreterKind::ObjectId:
      return "ObjectId";
    case InterpreterKind::BsonValue:
      return "BsonValue";
    case InterpreterKind::BsonDocument:
      return "BsonDocument";
    case InterpreterKind::BsonArray:
      return "BsonArray";
    case InterpreterKind::Sequence:
      return "IEnumerable<BsonValue>";
    case InterpreterKind::List:
      return "List<BsonValue>";
    case InterpreterKind::Collation:
      return "Collation";
    case InterpreterKind::Expression:
      return "BsonExpression";
    case InterpreterKind::Enum:
      return "Enum";
    case InterpreterKind::Array:
      return "Array";
  }
  return "";
}

std::string InterpreterType::Name() const {
  std::string name;
  if (kind == InterpreterKind::Enum && enumeration != nullptr) {
    name = enumeration->name;
  } else if (kind == InterpreterKind::Array && element != nullptr) {
    // Recursion handles nesting: an array of optional Int32 first gets "Nullable<Int32>" from its
    // element, then becomes "Nullable<Int32>[]".
    name = element->Name() + "[]";
  } else {
    name = InterpreterKindName(kind);
  }
  return optional ? "Nullable<" + name + ">" : name;
}

std::string InterpreterValue::TypeName() const {
  if (const auto* value = TryAs<EnumValue>(); value != nullptr && value->type != nullptr)
    return value->type->name;
  // Two tests are needed: the value holds an array pointer, and that pointer is not null. A null
  // one falls through to the plain "Array".
  if (const auto* array = TryAs<std::shared_ptr<const InterpreterArray>>(); array && *array)
    return (*array)->element.Name() + "[]";
  return InterpreterKindName(Kind());
}

// Returns the address of the stored object, not a copy, so the pointer lasts only while this value
// lives and is not assigned to. Documents and arrays are seen through their BsonValue base.
const BsonValue* InterpreterValue::AsBsonValue() const {
  switch (Kind()) {
    case InterpreterKind::BsonValue:
      return &std::get<docdb::BsonValue>(v_);
    case InterpreterKind::BsonDocument:
      return &std::get<docdb::BsonDocument>(v_);
    case InterpreterKind::BsonArray:
      return &std::get<docdb::BsonArray>(v_);
    default:
      return nullptr;
  }
}

void InterpreterValue::ThrowCast(InterpreterKind from) {
  throw InvalidCastException(std::string("Unable to cast a value of kind '") +
                             InterpreterKindName(from) + "' to the kind asked for.");
}

}  // namespace docdb
