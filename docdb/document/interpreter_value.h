#pragma once
// The values that evaluation nodes yield besides BSON values: what the object mapper's small trees
// read and make (platform numbers, characters, dates, typed arrays, enumeration members) and what
// library operations take (sequences, value lists, collations, sub-expressions). A value is
// immutable once made; containers and sub-expressions are shared, not copied, when it is copied.
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_sequence.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"
#include "docdb/document/date_time.h"
#include "docdb/document/decimal.h"
#include "docdb/document/guid.h"
#include "docdb/document/object_id.h"

namespace docdb {

class BsonExpression;
class InterpreterValue;

enum class InterpreterKind : uint8_t {
  Absent,
  Object,  // any value: a target or element kind only, never the kind of a value
  Text,
  Boolean,
  Byte,
  SByte,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Single,
  Double,
  Decimal,
  Char,  // one UTF-16 code unit
  DateTime,
  DateTimeOffset,
  TimeSpan,
  Guid,
  ObjectId,
  BsonValue,
  BsonDocument,
  BsonArray,
  Sequence,  // a lazy sequence of BSON values
  List,      // a growable list of BSON values
  Collation,
  Expression,  // a sub-expression that an operation evaluates itself
  Enum,        // a member of an enumeration
  Array,       // a typed array
};

struct TimeSpan {
  int64_t ticks = 0;
  friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

// A clock reading and its offset from UTC.
struct DateTimeOffset {
  DateTime clock;
  int16_t offset_minutes = 0;
  friend bool operator==(const DateTimeOffset&, const DateTimeOffset&) = default;
};

// An enumeration type, known by its address; its members are numbers.
struct InterpreterEnum {
  std::string name;
};

struct EnumValue {
  const InterpreterEnum* type = nullptr;
  int64_t number = 0;
};

// The kind a conversion aims at or an array holds: a kind, optionally also absent (`optional`),
// the enumeration of an Enum kind, the element type of an Array kind (none: no element type).
struct InterpreterType {
  InterpreterKind kind = InterpreterKind::Object;
  bool optional = false;
  const InterpreterEnum* enumeration = nullptr;
  std::shared_ptr<const InterpreterType> element;

  static InterpreterType Of(InterpreterKind kind) {
    return InterpreterType{kind, false, nullptr, {}};
  }
  static InterpreterType OptionalOf(InterpreterKind kind) {
    return InterpreterType{kind, true, nullptr, {}};
  }
  static InterpreterType EnumOf(const InterpreterEnum& type, bool optional = false) {
    return InterpreterType{InterpreterKind::Enum, optional, &type, {}};
  }
  static InterpreterType ArrayOf(InterpreterType element) {
    return InterpreterType{InterpreterKind::Array, false, nullptr,
                           std::make_shared<const InterpreterType>(std::move(element))};
  }
  // "Int32", "String", "Int32[]", "Nullable<Int32>", the enumeration's name.
  std::string Name() const;
};

struct InterpreterArray {
  InterpreterType element;
  std::vector<InterpreterValue> items;
};

// "String", "Int32", "BsonValue", ...; "" for Absent.
const char* InterpreterKindName(InterpreterKind kind);

class InterpreterValue {
 public:
  InterpreterValue() = default;  // absent
  explicit InterpreterValue(std::string value) : v_(std::move(value)) {}
  explicit InterpreterValue(const char* value) : InterpreterValue(std::string(value)) {}
  explicit InterpreterValue(bool value) : v_(value) {}
  explicit InterpreterValue(uint8_t value) : v_(value) {}
  explicit InterpreterValue(int8_t value) : v_(value) {}
  explicit InterpreterValue(int16_t value) : v_(value) {}
  explicit InterpreterValue(uint16_t value) : v_(value) {}
  explicit InterpreterValue(int32_t value) : v_(value) {}
  explicit InterpreterValue(uint32_t value) : v_(value) {}
  explicit InterpreterValue(int64_t value) : v_(value) {}
  explicit InterpreterValue(uint64_t value) : v_(value) {}
  explicit InterpreterValue(float value) : v_(value) {}
  explicit InterpreterValue(double value) : v_(value) {}
  explicit InterpreterValue(const Decimal& value) : v_(value) {}
  explicit InterpreterValue(char16_t value) : v_(value) {}
  explicit InterpreterValue(const DateTime& value) : v_(value) {}
  explicit InterpreterValue(const DateTimeOffset& value) : v_(value) {}
  explicit InterpreterValue(TimeSpan value) : v_(value) {}
  explicit InterpreterValue(const Guid& value) : v_(value) {}
  explicit InterpreterValue(const ObjectId& value) : v_(value) {}
  explicit InterpreterValue(BsonValue value) : v_(std::move(value)) {}
  explicit InterpreterValue(BsonDocument value) : v_(std::move(value)) {}
  explicit InterpreterValue(BsonArray value) : v_(std::move(value)) {}
  explicit InterpreterValue(BsonSequence value) : v_(std::move(value)) {}
  explicit InterpreterValue(std::vector<BsonValue> value) : v_(std::move(value)) {}
  explicit InterpreterValue(const Collation& value) : v_(value) {}
  explicit InterpreterValue(std::shared_ptr<const BsonExpression> value) : v_(std::move(value)) {}
  explicit InterpreterValue(EnumValue value) : v_(value) {}
  explicit InterpreterValue(std::shared_ptr<const InterpreterArray> value) : v_(std::move(value)) {}

  InterpreterKind Kind() const { return kKindOf[v_.index()]; }
  bool IsAbsent() const { return v_.index() == 0; }
  // The kind's name; an enumeration's own name, an array's element type name and "[]".
  std::string TypeName() const;

  // The held value; InvalidCastException when it is of another kind.
  template <class T>
  const T& As() const {
    if (const T* value = std::get_if<T>(&v_))
      return *value;
    ThrowCast(Kind());
  }
  template <class T>
  const T* TryAs() const {
    return std::get_if<T>(&v_);
  }
  // A BSON value, document or array as a BSON value; nullptr for any other kind.
  const docdb::BsonValue* AsBsonValue() const;

  [[noreturn]] static void ThrowCast(InterpreterKind from);

 private:
  using Storage =
      std::variant<std::monostate, std::string, bool, uint8_t, int8_t, int16_t, uint16_t, int32_t,
                   uint32_t, int64_t, uint64_t, float, double, docdb::Decimal, char16_t,
                   docdb::DateTime, docdb::DateTimeOffset, docdb::TimeSpan, docdb::Guid,
                   docdb::ObjectId, docdb::BsonValue, docdb::BsonDocument, docdb::BsonArray,
                   BsonSequence, std::vector<docdb::BsonValue>, docdb::Collation,
                   std::shared_ptr<const BsonExpression>, EnumValue,
                   std::shared_ptr<const InterpreterArray>>;
  // The kind of each storage alternative, in the order of Storage.
  static constexpr InterpreterKind kKindOf[] = {
      InterpreterKind::Absent,       InterpreterKind::Text,           InterpreterKind::Boolean,
      InterpreterKind::Byte,         InterpreterKind::SByte,          InterpreterKind::Int16,
      InterpreterKind::UInt16,       InterpreterKind::Int32,          InterpreterKind::UInt32,
      InterpreterKind::Int64,        InterpreterKind::UInt64,         InterpreterKind::Single,
      InterpreterKind::Double,       InterpreterKind::Decimal,        InterpreterKind::Char,
      InterpreterKind::DateTime,     InterpreterKind::DateTimeOffset, InterpreterKind::TimeSpan,
      InterpreterKind::Guid,         InterpreterKind::ObjectId,       InterpreterKind::BsonValue,
      InterpreterKind::BsonDocument, InterpreterKind::BsonArray,      InterpreterKind::Sequence,
      InterpreterKind::List,         InterpreterKind::Collation,      InterpreterKind::Expression,
      InterpreterKind::Enum,         InterpreterKind::Array};
  static_assert(std::size(kKindOf) == std::variant_size_v<Storage>);
  Storage v_;
};

}  // namespace docdb
