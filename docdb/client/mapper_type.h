#pragma once
// How the mapper knows a type at run time: one MapperType per C++ type, made on first use by
// TypeOf<T>() and alive for the whole process. It carries the names that messages and collection
// names use and the classification that the mapper's rules and the member-access translator ask
// for; everything is decided from type traits at compile time, nothing is discovered later.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/date_time.h"
#include "docdb/document/decimal.h"
#include "docdb/document/guid.h"
#include "docdb/document/interpreter_value.h"
#include "docdb/document/object_id.h"
#include "docdb/document/query.h"

namespace docdb {

// Which resolver of the member-access translator a declaring type has.
enum class ResolverKind : uint8_t {
  None,
  BsonValue,
  DateTime,
  Int32,
  Int64,
  Decimal,
  Double,
  Collection,  // a container with a count
  Enumerable,  // the sequence routines
  Guid,
  ObjectId,
  String,
  Nullable,
  Convert,  // the conversion routines
  Math,
  Regex,
};

// The kinds the value rules tell apart.
enum class MapperKind : uint8_t {
  Record,    // anything else: goes through an entity registration
  Native,    // handed over as the raw BSON value
  Basic,     // converted from the raw value by the standard numeric conversion
  UInt64,    // kept as the 64 bits of an Int64
  Enum,      // stored only through enumeration members
  Collection,
  Dictionary,
  Bson,      // BsonValue, BsonDocument, BsonArray
  Nullable,  // std::optional<U>
  Pointer,   // std::shared_ptr<U>: a nullable reference to a record
  Custom,    // one of the value types of mapper_values.h
};

struct MapperType {
  std::type_index id;
  std::string full_name;    // namespace-qualified, as the compiler spells it
  std::string simple_name;  // without namespace and template arguments
  std::string friendly_name;  // short name of signature texts: int, long, string, ...
  MapperKind kind = MapperKind::Record;
  ResolverKind resolver = ResolverKind::None;
  bool is_simple = false;  // a single value for the typed queries
  bool is_enumerable = false;
  bool is_collection = false;
  const MapperType* underlying = nullptr;  // Nullable, Pointer: the held type
  const MapperType* item = nullptr;        // Collection: the element type
  BsonAutoId auto_id = BsonAutoId::ObjectId;  // the auto-id kind an id of this type asks for
  InterpreterEnum enumeration;                // Enum: its identity for the interpreter
  // Custom conversions registered for this type by any mapper: while zero the mapper skips the
  // lookup of its custom tables.
  mutable std::atomic<uint32_t> custom_registrations{0};

  explicit MapperType(std::type_index type) : id(type) {}
};

namespace mapper_detail {

std::string Demangle(const char* mangled);
std::string SimpleName(const std::string& full_name);

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {
  using type = U;
};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {
  using type = U;
};
// Sequence containers and sets: element-wise collection members.
template <class T>
struct IsSequence : std::false_type {};
template <class I, class A>
struct IsSequence<std::vector<I, A>> : std::true_type {
  using item = I;
};
template <class I, class A>
struct IsSequence<std::list<I, A>> : std::true_type {
  using item = I;
};
template <class I, class C, class A>
struct IsSequence<std::set<I, C, A>> : std::true_type {
  using item = I;
};
template <class T>
struct IsDictionary : std::false_type {};
template <class V, class C, class A>
struct IsDictionary<std::map<std::string, V, C, A>> : std::true_type {
  using mapped = V;
};
template <class V, class H, class E, class A>
struct IsDictionary<std::unordered_map<std::string, V, H, E, A>> : std::true_type {
  using mapped = V;
};

template <class T>
constexpr bool kIsBytes = std::is_same_v<T, std::vector<uint8_t>>;
template <class T>
constexpr bool kIsNative =
    std::is_same_v<T, std::string> || std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> ||
    std::is_same_v<T, bool> || std::is_same_v<T, Guid> || std::is_same_v<T, DateTime> ||
    kIsBytes<T> || std::is_same_v<T, ObjectId> || std::is_same_v<T, double> ||
    std::is_same_v<T, Decimal>;
template <class T>
constexpr bool kIsBasic = std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t> ||
                          std::is_same_v<T, uint32_t> || std::is_same_v<T, float> ||
                          std::is_same_v<T, char16_t> || std::is_same_v<T, uint8_t> ||
                          std::is_same_v<T, int8_t>;
template <class T>
constexpr bool kIsBson = std::is_same_v<T, BsonValue> || std::is_same_v<T, BsonDocument> ||
                         std::is_same_v<T, BsonArray>;

const char* FriendlyName(std::type_index type);
// Fills names, friendly name and the flags that depend only on the names.
void Describe(MapperType& type, const std::type_info& info);

}  // namespace mapper_detail

template <class T>
const MapperType& TypeOf();

namespace mapper_detail {
template <class T>
MapperType* MakeType() {
  auto* type = new MapperType(std::type_index(typeid(T)));
  Describe(*type, typeid(T));
  if constexpr (IsOptional<T>::value) {
    type->kind = MapperKind::Nullable;
    type->underlying = &TypeOf<typename IsOptional<T>::type>();
    type->resolver = ResolverKind::Nullable;
    type->auto_id = type->underlying->auto_id;
  } else if constexpr (IsSharedPtr<T>::value) {
    type->kind = MapperKind::Pointer;
    type->underlying = &TypeOf<typename IsSharedPtr<T>::type>();
    type->resolver = type->underlying->resolver;
  } else if constexpr (kIsBson<T>) {
    type->kind = MapperKind::Bson;
    type->resolver = ResolverKind::BsonValue;
    // Documents and arrays are containers with a count, so the collection entry wins for them.
    type->is_collection = !std::is_same_v<T, BsonValue>;
    type->is_enumerable = type->is_collection;
  } else if constexpr (kIsNative<T>) {
    type->kind = MapperKind::Native;
    type->is_simple = !kIsBytes<T>;
    type->is_enumerable = kIsBytes<T>;
    type->is_collection = kIsBytes<T>;
    if constexpr (kIsBytes<T>)
      type->item = &TypeOf<uint8_t>();
  } else if constexpr (kIsBasic<T>) {
    type->kind = MapperKind::Basic;
    type->is_simple = !std::is_same_v<T, char16_t>;
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    type->kind = MapperKind::UInt64;
    type->is_simple = true;
  } else if constexpr (std::is_enum_v<T>) {
    type->kind = MapperKind::Enum;
    type->enumeration.name = type->full_name;
  } else if constexpr (IsSequence<T>::value) {
    type->kind = MapperKind::Collection;
    type->is_enumerable = type->is_collection = true;
    type->item = &TypeOf<typename IsSequence<T>::item>();
  } else if constexpr (IsDictionary<T>::value) {
    type->kind = MapperKind::Dictionary;
    type->is_enumerable = type->is_collection = true;
    type->item = &TypeOf<typename IsDictionary<T>::mapped>();
  }
  if (type->kind == MapperKind::Native || type->kind == MapperKind::Basic ||
      type->kind == MapperKind::UInt64) {
    if constexpr (std::is_same_v<T, std::string>)
      type->resolver = ResolverKind::String;
    else if constexpr (std::is_same_v<T, DateTime>)
      type->resolver = ResolverKind::DateTime;
    else if constexpr (std::is_same_v<T, int32_t>)
      type->resolver = ResolverKind::Int32;
    else if constexpr (std::is_same_v<T, int64_t>)
      type->resolver = ResolverKind::Int64;
    else if constexpr (std::is_same_v<T, double>)
      type->resolver = ResolverKind::Double;
    else if constexpr (std::is_same_v<T, Decimal>)
      type->resolver = ResolverKind::Decimal;
    else if constexpr (std::is_same_v<T, Guid>)
      type->resolver = ResolverKind::Guid;
    else if constexpr (std::is_same_v<T, ObjectId>)
      type->resolver = ResolverKind::ObjectId;
  }
  if constexpr (std::is_same_v<T, int32_t>)
    type->auto_id = BsonAutoId::Int32;
  else if constexpr (std::is_same_v<T, int64_t>)
    type->auto_id = BsonAutoId::Int64;
  else if constexpr (std::is_same_v<T, Guid>)
    type->auto_id = BsonAutoId::Guid;
  return type;
}
}  // namespace mapper_detail

// The one description of T (cv and reference dropped).
template <class T>
const MapperType& TypeOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (!std::is_same_v<U, T>) {
    return TypeOf<U>();
  } else {
    static const MapperType* type = mapper_detail::MakeType<T>();
    return *type;
  }
}

// The type-classification functions the mapper and the typed queries use.
struct Reflection {
  static bool IsNullable(const MapperType& type) { return type.kind == MapperKind::Nullable; }
  static const MapperType& UnderlyingTypeOf(const MapperType& type) {
    return type.kind == MapperKind::Nullable ? *type.underlying : type;
  }
  // Text, the integers, the floating kinds, decimal, ObjectId, date-time and Guid.
  static bool IsSimpleType(const MapperType& type) { return type.is_simple; }
  static bool IsEnumerable(const MapperType& type) { return type.is_enumerable; }
  static bool IsCollection(const MapperType& type) { return type.is_collection; }
  static const std::string& FriendlyTypeName(const MapperType& type) {
    return type.friendly_name;
  }
};

}  // namespace docdb
