#pragma once
// Fills the registration of one record type T: plain members (stored by the value rules of
// BsonMapper), enumeration members (stored as Int32) and collection members (stored as arrays,
// each element converted at depth 0). The functions named as in the mapper's registration
// interface take getters and setters as functions; the shorter forms take a data member pointer,
// read the member in place and let typed selectors find it. A builder lives for one
// RegisterEntity call on one thread.
//
// The member-pointer forms share one set of conversions per member type, so registering a record
// compiles to the calls that fill its table; only the getter and setter forms make closures.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "docdb/client/bson_mapper.h"
#include "docdb/client/entity_mapper.h"
#include "docdb/client/member_mapper.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/platform_errors.h"

namespace docdb {

namespace mapper_detail {

template <class M>
bool IsNullMember(const M& value) {
  if constexpr (IsOptional<M>::value)
    return !value.has_value();
  else if constexpr (IsSharedPtr<M>::value)
    return value == nullptr;
  else
    return false;
}

// The held value of an optional or a pointer, the value itself otherwise.
template <class M>
const auto& Held(const M& value) {
  if constexpr (IsOptional<M>::value || IsSharedPtr<M>::value)
    return *value;
  else
    return value;
}

template <class M>
struct Holder {
  using type = M;
};
template <class U>
struct Holder<std::optional<U>> {
  using type = U;
};

void CheckName(const std::string& name, const char* parameter);
[[noreturn]] void ThrowCollectionValue(const BsonValue& value, const MapperType& type);

// How a member-pointer form stores its member: the member's types and its two conversions.
struct InPlaceConversion {
  const MapperType& (*value_type)();
  const MapperType& (*item_type)();
  bool custom;  // stored by the member's own rule rather than by the value rules
  MemberMapper::WriteFunction::Function write;
  MemberMapper::ReadFunction::Function read;
};

template <class M>
const M& At(const MemberPlace& place, const void* record) {
  return *reinterpret_cast<const M*>(static_cast<const char*>(record) + place.Offset);
}
template <class M>
M& At(const MemberPlace& place, void* record) {
  return *reinterpret_cast<M*>(static_cast<char*>(record) + place.Offset);
}

// Each element from depth 0, whatever the depth of the record holding the collection.
template <class I, class Items>
BsonValue SerializeItems(const Items& items, const BsonMapper& mapper) {
  std::vector<BsonValue> values;
  values.reserve(items.size());
  for (const auto& item : items)
    values.push_back(mapper.Serialize<I>(item, 0));
  return BsonArray(std::move(values));
}

template <class M>
bool WritePlain(const MemberPlace& place, const void* record, const BsonMapper& mapper, int depth,
                BsonValue& out) {
  const M& value = At<M>(place, record);
  if (IsNullMember(value))
    return false;
  out = mapper.Serialize(value, depth);
  return true;
}
template <class M>
void ReadPlain(const MemberPlace& place, void* record, const BsonValue& value,
               const BsonMapper& mapper) {
  At<M>(place, record) = mapper.Deserialize<M>(value);
}
template <class M>
inline constexpr InPlaceConversion kPlainMember{&TypeOf<M>, &TypeOf<M>, false, &WritePlain<M>,
                                                &ReadPlain<M>};

// An enumeration moves as its underlying integer, so enumerations of one width share the code.
template <class U>
bool WriteEnum(const MemberPlace& place, const void* record, const BsonMapper&, int,
               BsonValue& out) {
  U number;
  std::memcpy(&number, static_cast<const char*>(record) + place.Offset, sizeof number);
  out = BsonValue(static_cast<int32_t>(number));
  return true;
}
template <class U>
void ReadEnum(const MemberPlace& place, void* record, const BsonValue& value, const BsonMapper&) {
  U number = static_cast<U>(ConvertToInt32(value, *place.Type));
  std::memcpy(static_cast<char*>(record) + place.Offset, &number, sizeof number);
}
template <class E>
inline constexpr InPlaceConversion kEnumMember{&TypeOf<E>, &TypeOf<E>, true,
                                               &WriteEnum<std::underlying_type_t<E>>,
                                               &ReadEnum<std::underlying_type_t<E>>};

// C is the collection (or an optional of it).
template <class C>
struct CollectionConversion {
  using Plain = typename Holder<C>::type;
  using Item = typename IsSequence<Plain>::item;

  static bool Write(const MemberPlace& place, const void* record, const BsonMapper& mapper, int,
                    BsonValue& out) {
    const C& value = At<C>(place, record);
    if (IsNullMember(value))
      return false;
    out = SerializeItems<Item>(Held(value), mapper);
    return true;
  }
  static void Read(const MemberPlace& place, void* record, const BsonValue& value,
                   const BsonMapper& mapper) {
    if (value.IsNull()) {
      if constexpr (IsOptional<C>::value)
        At<C>(place, record) = C();
      else
        ThrowNullValue(*place.Type);
      return;
    }
    if (!value.IsArray())
      ThrowCollectionValue(value, *place.Type);
    Plain items;
    for (const BsonValue& item : value.AsArray()) {
      if constexpr (requires { items.push_back(mapper.Deserialize<Item>(item)); })
        items.push_back(mapper.Deserialize<Item>(item));
      else
        items.insert(mapper.Deserialize<Item>(item));
    }
    At<C>(place, record) = std::move(items);
  }
};
template <class C>
inline constexpr InPlaceConversion kCollectionMember{
    &TypeOf<C>, &TypeOf<typename CollectionConversion<C>::Item>, true,
    &CollectionConversion<C>::Write, &CollectionConversion<C>::Read};

template <class D>
struct DictionaryConversion {
  using Value = typename IsDictionary<D>::mapped;

  static bool Write(const MemberPlace& place, const void* record, const BsonMapper& mapper, int,
                    BsonValue& out) {
    BsonDocument document;
    for (const auto& [name, value] : At<D>(place, record))
      document.Set(name, mapper.Serialize(value, 0));
    out = std::move(document);
    return true;
  }
  static void Read(const MemberPlace& place, void* record, const BsonValue& value,
                   const BsonMapper& mapper) {
    if (!value.IsDocument())
      ThrowCollectionValue(value, *place.Type);
    D map;
    for (const auto& [name, item] : value.AsDocument())
      map.emplace(name, mapper.Deserialize<Value>(item));
    At<D>(place, record) = std::move(map);
  }
};
template <class D>
inline constexpr InPlaceConversion kDictionaryMember{
    &TypeOf<D>, &TypeOf<typename DictionaryConversion<D>::Value>, true,
    &DictionaryConversion<D>::Write, &DictionaryConversion<D>::Read};

}  // namespace mapper_detail

// The part of a registration that does not depend on the record's or the members' types.
class EntityMappingBuilderBase {
 public:
  // InvalidOperationException when a member already uses the field name, ignoring case.
  void AddMember(MemberMapper member);

  std::unique_ptr<EntityMapper> Build() &&;

 protected:
  EntityMappingBuilderBase(const MapperType& type, std::shared_ptr<const void> factory);

  // ArgumentNullException for a blank member or field name.
  static void CheckNames(const std::string& member_name, const std::string& field_name);
  static MemberMapper NewMember(std::string member_name, std::string field_name, bool auto_id,
                                const MapperType& type);
  // A member-pointer form; an empty field name is the member name.
  void AddInPlace(std::string&& member_name, std::string&& field_name, bool auto_id,
                  const mapper_detail::InPlaceConversion& conversion, const MemberKey& key);
  // Write and Read calling a closure made by the getter and setter forms.
  static MemberMapper::WriteFunction WriteThrough(
      std::function<bool(const void*, const BsonMapper&, int, BsonValue&)> write);
  static MemberMapper::ReadFunction ReadThrough(
      std::function<void(void*, const BsonValue&, const BsonMapper&)> read);

  std::unique_ptr<EntityMapper> entity_;
};

template <class T>
class EntityMappingBuilder : public EntityMappingBuilderBase {
 public:
  explicit EntityMappingBuilder(std::function<T()> factory)
      : EntityMappingBuilderBase(TypeOf<T>(), MakeFactory(std::move(factory))) {}

  // A plain member; AddMember adds it.
  template <class M>
  MemberMapper CreateMember(std::string member_name, std::string field_name,
                            std::function<M(const T&)> getter, std::function<void(T&, M)> setter,
                            bool auto_id) {
    CheckNames(member_name, field_name);
    if (!getter)
      throw ArgumentNullException("getter");
    MemberMapper member =
        NewMember(std::move(member_name), std::move(field_name), auto_id, TypeOf<M>());
    member.Write =
        WriteThrough([getter = std::move(getter)](const void* record, const BsonMapper& mapper,
                                                  int depth, BsonValue& out) {
          M value = getter(*static_cast<const T*>(record));
          if (mapper_detail::IsNullMember(value))
            return false;
          out = mapper.Serialize(value, depth);
          return true;
        });
    if (setter) {
      member.Read = ReadThrough([setter = std::move(setter)](void* record, const BsonValue& value,
                                                             const BsonMapper& mapper) {
        setter(*static_cast<T*>(record), mapper.Deserialize<M>(value));
      });
    }
    return member;
  }

  template <class E>
  EntityMappingBuilder& EnumMember(std::string member_name, std::string field_name,
                                   std::function<E(const T&)> getter,
                                   std::function<void(T&, E)> setter,
                                   std::function<int32_t(E)> serialize,
                                   std::function<E(int32_t)> deserialize, bool auto_id) {
    static_assert(std::is_enum_v<E>);
    if (!serialize)
      throw ArgumentNullException("serialize");
    if (!deserialize)
      throw ArgumentNullException("deserialize");
    CheckNames(member_name, field_name);
    if (!getter)
      throw ArgumentNullException("getter");
    MemberMapper member =
        NewMember(std::move(member_name), std::move(field_name), auto_id, TypeOf<E>());
    member.HasCustomSerialize = member.HasCustomDeserialize = true;
    member.Write = WriteThrough([getter = std::move(getter), serialize](
                                    const void* record, const BsonMapper&, int, BsonValue& out) {
      out = BsonValue(serialize(getter(*static_cast<const T*>(record))));
      return true;
    });
    if (setter) {
      member.Read = ReadThrough([setter = std::move(setter), deserialize = std::move(deserialize)](
                                    void* record, const BsonValue& value, const BsonMapper&) {
        setter(*static_cast<T*>(record),
               deserialize(mapper_detail::ConvertToInt32(value, TypeOf<E>())));
      });
    }
    AddMember(std::move(member));
    return *this;
  }

  // C is the collection (or an optional of it), I its element type.
  template <class C, class I>
  EntityMappingBuilder& CollectionMember(std::string member_name, std::string field_name,
                                         std::function<C(const T&)> getter,
                                         std::function<void(T&, C)> setter,
                                         std::function<C()> factory, std::function<void(C&, I)> add,
                                         bool auto_id) {
    if (!factory)
      throw ArgumentNullException("factory");
    if (!add)
      throw ArgumentNullException("add");
    CheckNames(member_name, field_name);
    if (!getter)
      throw ArgumentNullException("getter");
    MemberMapper member =
        NewMember(std::move(member_name), std::move(field_name), auto_id, TypeOf<C>());
    member.ItemType = &TypeOf<I>();
    member.HasCustomSerialize = member.HasCustomDeserialize = true;
    member.Write =
        WriteThrough([getter = std::move(getter)](const void* record, const BsonMapper& mapper, int,
                                                  BsonValue& out) {
          C value = getter(*static_cast<const T*>(record));
          if (mapper_detail::IsNullMember(value))
            return false;
          out = mapper_detail::SerializeItems<I>(mapper_detail::Held(value), mapper);
          return true;
        });
    if (setter) {
      member.Read = ReadThrough(
          [setter = std::move(setter), factory = std::move(factory), add = std::move(add)](
              void* record, const BsonValue& value, const BsonMapper& mapper) {
            if (value.IsNull()) {
              if constexpr (mapper_detail::IsOptional<C>::value)
                setter(*static_cast<T*>(record), C());
              else
                mapper_detail::ThrowNullValue(TypeOf<C>());
              return;
            }
            if (!value.IsArray())
              mapper_detail::ThrowCollectionValue(value, TypeOf<C>());
            C collection = factory();
            for (const BsonValue& item : value.AsArray())
              add(collection, mapper.Deserialize<I>(item));
            setter(*static_cast<T*>(record), std::move(collection));
          });
    }
    AddMember(std::move(member));
    return *this;
  }

  // The member-pointer forms. The field name defaults to the member name; the catalogue marks
  // every member auto-id.
  template <class M>
  EntityMappingBuilder& Member(std::string member_name, M T::*member, std::string field_name = {},
                               bool auto_id = true) {
    AddInPlace(std::move(member_name), std::move(field_name), auto_id,
               mapper_detail::kPlainMember<M>, MemberKey::Of(member));
    return *this;
  }

  // The key: stored in the field "_id".
  template <class M>
  EntityMappingBuilder& Id(std::string member_name, M T::*member, bool auto_id = true) {
    return Member(std::move(member_name), member, "_id", auto_id);
  }

  // An enumeration member stored as its number.
  template <class E>
  EntityMappingBuilder& Enum(std::string member_name, E T::*member, std::string field_name = {},
                             bool auto_id = true) {
    static_assert(std::is_enum_v<E>);
    AddInPlace(std::move(member_name), std::move(field_name), auto_id,
               mapper_detail::kEnumMember<E>, MemberKey::Of(member));
    return *this;
  }

  // A vector, list or set (or an optional of one) stored as an array; read into a new one.
  template <class C>
  EntityMappingBuilder& Collection(std::string member_name, C T::*member,
                                   std::string field_name = {}, bool auto_id = true) {
    AddInPlace(std::move(member_name), std::move(field_name), auto_id,
               mapper_detail::kCollectionMember<C>, MemberKey::Of(member));
    return *this;
  }

  // A map from texts to values, stored as a document of the same names.
  template <class D>
  EntityMappingBuilder& Dictionary(std::string member_name, D T::*member,
                                   std::string field_name = {}, bool auto_id = true) {
    AddInPlace(std::move(member_name), std::move(field_name), auto_id,
               mapper_detail::kDictionaryMember<D>, MemberKey::Of(member));
    return *this;
  }

  // A member that is written but never read back (a computed value).
  template <class M>
  EntityMappingBuilder& WriteOnly(std::string member_name, std::function<M(const T&)> getter,
                                  std::string field_name = {}, bool auto_id = true) {
    if (field_name.empty())
      field_name = member_name;
    AddMember(CreateMember<M>(std::move(member_name), std::move(field_name), std::move(getter),
                              nullptr, auto_id));
    return *this;
  }

 private:
  static std::shared_ptr<const void> MakeFactory(std::function<T()> factory) {
    if (!factory)
      throw ArgumentNullException("factory");
    return std::make_shared<const std::function<T()>>(std::move(factory));
  }
};

template <class T>
void BsonMapper::RegisterEntity(std::function<T()> factory,
                                std::function<void(EntityMappingBuilder<T>&)> configure) {
  if (!factory)
    throw ArgumentNullException("factory");
  if (!configure)
    throw ArgumentNullException("configure");
  EntityMappingBuilder<T> builder(std::move(factory));
  configure(builder);
  AddEntity(std::move(builder).Build());
}

}  // namespace docdb
