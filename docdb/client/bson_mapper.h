#pragma once
// Turns registered records into BSON documents and back, and single values into BSON values and
// back. A record type is known only through its explicit registration (RegisterEntity, see
// entity_mapping_builder.h); enumerations and collections are stored only through the members
// that register them. A stored value of another kind than the member's is refused, never
// replaced by a default.
//
// One process-wide instance, Global(), serves every database. Registrations and RegisterType run
// at start-up, before any collection is opened; afterwards the mapper is only read and may be
// used from any number of threads at once (the entity table is then read without a lock).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include "docdb/client/entity_mapper.h"
#include "docdb/client/mapper_type.h"
#include "docdb/client/mapper_values.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

template <class T>
class EntityMappingBuilder;
struct SelectorNode;

// Polymorphic type binding is refused by this mapper; the interface exists so that passing one
// can be refused.
class ITypeNameBinder {
 public:
  virtual ~ITypeNameBinder() = default;
};

class BsonMapper {
 public:
  using InstanceFactory = std::function<std::shared_ptr<void>(const MapperType&)>;

  // Both arguments must be absent (NotSupportedException otherwise): records are made only by
  // their registered factories. Registers the four built-in custom conversions.
  explicit BsonMapper(InstanceFactory instance_factory = nullptr,
                      std::shared_ptr<ITypeNameBinder> type_name_binder = nullptr);
  BsonMapper(const BsonMapper&) = delete;
  BsonMapper& operator=(const BsonMapper&) = delete;

  // The process-wide mapper, made on first use.
  static BsonMapper& Global();

  int32_t MaxNesting = 20;
  bool WriteNulls = false;
  bool TrimStrings = true;
  bool EmptyStringAsNull = true;
  // Read only by the member-access translator: enumeration members compare as integers.
  bool EnumsAsIntegers = false;
  // The collection name of a record type: its simple name.
  std::function<std::string(const MapperType&)> CollectionNameRule;

  template <class T>
  std::string CollectionName() const {
    return CollectionNameRule(TypeOf<T>());
  }

  // A later pair for the same T replaces the earlier one.
  template <class T>
  void RegisterType(std::function<BsonValue(const T&)> serialize,
                    std::function<T(const BsonValue&)> deserialize);

  // Defined in entity_mapping_builder.h.
  template <class T>
  void RegisterEntity(std::function<T()> factory,
                      std::function<void(EntityMappingBuilder<T>&)> configure);

  // InvalidOperationException "Type ... has no explicit DovuRO mapping. ..." when unregistered.
  const EntityMapper& GetEntityMapper(const MapperType& type) const;
  template <class T>
  const EntityMapper& GetEntityMapper() const {
    return GetEntityMapper(TypeOf<T>());
  }

  template <class T>
  BsonValue Serialize(const T& value, int depth = 0) const;
  // The value as T. Null gives an empty optional or pointer, an empty text for std::string, and
  // InvalidCastException for every other type.
  template <class T>
  T Deserialize(const BsonValue& value) const;

  template <class T>
  BsonDocument ToDocument(const T& record) const;

  // A typed selector (selector.h) as an expression whose constants are its parameters
  // (member_access_translator.h).
  BsonExpressionPtr GetExpression(const std::shared_ptr<const SelectorNode>& selector) const;
  template <class S>
  requires requires(const S& s) { s.Node(); }
  BsonExpressionPtr GetExpression(const S& selector) const { return GetExpression(selector.Node()); }
  // ArgumentNullException "entity" for a null record.
  template <class T>
  BsonDocument ToDocument(const T* record) const {
    if (record == nullptr)
      throw ArgumentNullException("entity");
    return ToDocument(*record);
  }

  // The document of a record whose entity mapping is known (depth: the record's own level).
  BsonDocument SerializeObject(const EntityMapper& entity, const void* record,
                               const std::type_info& runtime_type, int depth) const;
  void DeserializeObject(const EntityMapper& entity, void* record,
                         const BsonDocument& document) const;

  // Internal to the value rules: registration of an entity mapping.
  void AddEntity(std::unique_ptr<EntityMapper> entity);

 private:
  struct CustomConversion {
    std::function<BsonValue(const void* value)> serialize;
    std::function<void(const BsonValue& value, void* out)> deserialize;
  };
  std::shared_ptr<const CustomConversion> FindCustom(const MapperType& type) const;
  void RegisterCustom(const MapperType& type, std::shared_ptr<const CustomConversion> conversion);
  std::string SerializeText(std::string_view text, bool& is_null) const;

  std::unordered_map<std::type_index, std::unique_ptr<EntityMapper>> entities_;
  std::mutex entities_lock_;
  mutable std::shared_mutex custom_lock_;
  std::unordered_map<std::type_index, std::shared_ptr<const CustomConversion>> custom_;

  template <class T>
  friend class EntityMappingBuilder;
};

namespace mapper_detail {

[[noreturn]] void ThrowEnumNotMapped(const MapperType& type);
[[noreturn]] void ThrowCollectionNotMapped(const MapperType& type);
// InvalidCastException: a stored value of the wrong kind for the type.
[[noreturn]] void ThrowKindMismatch(const BsonValue& value, const MapperType& type);
// InvalidCastException: null for a type that has no null.
[[noreturn]] void ThrowNullValue(const MapperType& type);
[[noreturn]] void ThrowPolymorphic(const MapperType& declared, const std::type_info& runtime);
// NotSupportedException for a document with a text "_type"; nothing otherwise.
void CheckTypeMetadata(const BsonDocument& document);
// The standard conversion of a raw value to T, range-checked (OverflowException).
template <class T>
T ConvertBasic(const BsonValue& value, const MapperType& type);
int64_t ConvertToInt64(const BsonValue& value, const MapperType& type);
int32_t ConvertToInt32(const BsonValue& value, const MapperType& type);

template <class T>
constexpr bool kIsRecordLike = !(kIsNative<T> || kIsBasic<T> || kIsBson<T> ||
                                 std::is_same_v<T, uint64_t> || std::is_enum_v<T> ||
                                 IsSequence<T>::value || IsDictionary<T>::value ||
                                 IsOptional<T>::value || IsSharedPtr<T>::value);

}  // namespace mapper_detail

template <class T>
void BsonMapper::RegisterType(std::function<BsonValue(const T&)> serialize,
                              std::function<T(const BsonValue&)> deserialize) {
  auto conversion = std::make_shared<CustomConversion>();
  conversion->serialize = [serialize = std::move(serialize)](const void* value) {
    return serialize(*static_cast<const T*>(value));
  };
  conversion->deserialize = [deserialize = std::move(deserialize)](const BsonValue& value,
                                                                   void* out) {
    *static_cast<T*>(out) = deserialize(value);
  };
  RegisterCustom(TypeOf<T>(), std::move(conversion));
}

template <class T>
BsonValue BsonMapper::Serialize(const T& value, int depth) const {
  using namespace mapper_detail;
  const MapperType& type = TypeOf<T>();
  if (depth + 1 > MaxNesting)
    throw ZoltException::DocumentMaxDepth(MaxNesting, type.full_name);
  if constexpr (IsOptional<T>::value) {
    if (!value.has_value())
      return BsonValue::Null;
    return Serialize(*value, depth);
  } else if constexpr (IsSharedPtr<T>::value) {
    if (value == nullptr)
      return BsonValue::Null;
    using U = typename IsSharedPtr<T>::type;
    if constexpr (std::is_polymorphic_v<U>) {
      if (typeid(*value) != typeid(U))
        ThrowPolymorphic(TypeOf<U>(), typeid(*value));
    }
    return Serialize(*value, depth);
  } else if constexpr (kIsBson<T>) {
    return value;
  } else {
    if (type.custom_registrations.load(std::memory_order_relaxed) != 0) {
      if (auto custom = FindCustom(type))
        return custom->serialize(&value);
    }
    if constexpr (std::is_same_v<T, std::string>) {
      bool is_null = false;
      std::string text = SerializeText(value, is_null);
      return is_null ? BsonValue::Null : BsonValue(std::move(text));
    } else if constexpr (kIsBytes<T>) {
      return BsonValue(value);
    } else if constexpr (kIsNative<T>) {
      return BsonValue(value);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      return BsonValue(static_cast<int64_t>(value));
    } else if constexpr (std::is_same_v<T, float>) {
      return BsonValue(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, char16_t>) {
      std::string text;
      char16_t pending = 0;
      Utf8::AppendUtf16(text, value, pending);
      if (pending != 0)
        Utf8::Append(text, pending);
      return BsonValue(std::move(text));
    } else if constexpr (kIsBasic<T>) {
      return BsonValue(static_cast<int32_t>(value));
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      return BsonValue(static_cast<int64_t>(value));
    } else if constexpr (std::is_enum_v<T>) {
      ThrowEnumNotMapped(type);
    } else if constexpr (IsSequence<T>::value || IsDictionary<T>::value) {
      ThrowCollectionNotMapped(type);
    } else {
      return SerializeObject(GetEntityMapper(type), &value, typeid(value), depth + 1);
    }
  }
}

template <class T>
T BsonMapper::Deserialize(const BsonValue& value) const {
  using namespace mapper_detail;
  const MapperType& type = TypeOf<T>();
  if constexpr (IsOptional<T>::value) {
    if (value.IsNull())
      return std::nullopt;
    return Deserialize<typename IsOptional<T>::type>(value);
  } else if constexpr (IsSharedPtr<T>::value) {
    if (value.IsNull())
      return nullptr;
    using U = typename IsSharedPtr<T>::type;
    return std::make_shared<U>(Deserialize<U>(value));
  } else {
    if (value.IsNull()) {
      if constexpr (std::is_same_v<T, std::string>)
        return std::string();  // an empty text is stored as null
      else if constexpr (std::is_same_v<T, BsonValue>)
        return value;
      else
        ThrowNullValue(type);
    }
    if (type.custom_registrations.load(std::memory_order_relaxed) != 0) {
      if (auto custom = FindCustom(type)) {
        T out{};
        custom->deserialize(value, &out);
        return out;
      }
    }
    if constexpr (std::is_same_v<T, BsonValue>) {
      return value;
    } else if constexpr (std::is_same_v<T, BsonDocument>) {
      if (!value.IsDocument())
        ThrowKindMismatch(value, type);
      return value.AsDocument();
    } else if constexpr (std::is_same_v<T, BsonArray>) {
      if (!value.IsArray())
        ThrowKindMismatch(value, type);
      return value.AsArray();
    } else if constexpr (kIsNative<T>) {
      // The raw value as it is: no conversion between BSON kinds.
      if constexpr (std::is_same_v<T, std::string>) {
        if (value.IsString())
          return value.AsString();
      } else if constexpr (std::is_same_v<T, int32_t>) {
        if (value.IsInt32())
          return value.AsInt32();
      } else if constexpr (std::is_same_v<T, int64_t>) {
        if (value.IsInt64())
          return value.AsInt64();
      } else if constexpr (std::is_same_v<T, double>) {
        if (value.IsDouble())
          return value.AsDouble();
      } else if constexpr (std::is_same_v<T, Decimal>) {
        if (value.IsDecimal())
          return value.AsDecimal();
      } else if constexpr (std::is_same_v<T, bool>) {
        if (value.IsBoolean())
          return value.AsBoolean();
      } else if constexpr (std::is_same_v<T, Guid>) {
        if (value.IsGuid())
          return value.AsGuid();
      } else if constexpr (std::is_same_v<T, DateTime>) {
        if (value.IsDateTime())
          return value.AsDateTime();
      } else if constexpr (std::is_same_v<T, ObjectId>) {
        if (value.IsObjectId())
          return value.AsObjectId();
      } else if constexpr (kIsBytes<T>) {
        if (value.IsBinary()) {
          auto bytes = value.AsBinaryView();  // read bytes copied once, with no shared vector
          return T(bytes.begin(), bytes.end());
        }
      }
      ThrowKindMismatch(value, type);
    } else if constexpr (kIsBasic<T>) {
      return ConvertBasic<T>(value, type);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      return static_cast<uint64_t>(ConvertToInt64(value, type));
    } else if constexpr (std::is_enum_v<T>) {
      ThrowEnumNotMapped(type);
    } else {
      if (value.IsArray())
        ThrowCollectionNotMapped(type);
      if constexpr (IsSequence<T>::value || IsDictionary<T>::value) {
        ThrowKindMismatch(value, type);
      } else {
        if (!value.IsDocument())
          ThrowKindMismatch(value, type);
        BsonDocument document = value.AsDocument();
        CheckTypeMetadata(document);
        const EntityMapper& entity = GetEntityMapper(type);
        if (entity.TypedFactory == nullptr)
          throw InvalidOperationException("Type " + type.full_name +
                                          " has no explicit DovuRO constructor delegate.");
        T record = (*static_cast<const std::function<T()>*>(entity.TypedFactory.get()))();
        DeserializeObject(entity, &record, document);
        return record;
      }
    }
  }
}

template <class T>
BsonDocument BsonMapper::ToDocument(const T& record) const {
  if constexpr (std::is_same_v<T, BsonDocument>) {
    return record;
  } else {
    BsonValue value = Serialize(record, 0);
    if (!value.IsDocument())
      throw InvalidOperationException("Type " + TypeOf<T>().full_name +
                                      " does not map to a document.");
    return value.AsDocument();
  }
}

}  // namespace docdb

#include "docdb/client/entity_mapping_builder.h"
