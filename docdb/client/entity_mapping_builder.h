#pragma once
// Fills the registration of one record type T: plain members (stored by the value rules of
// BsonMapper), enumeration members (stored as Int32) and collection members (stored as arrays,
// each element converted at depth 0). The functions named as in the mapper's registration
// interface take getters and setters as functions; the shorter forms take a data member pointer,
// read the member in place and let typed selectors find it. A builder lives for one
// RegisterEntity call on one thread.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "docdb/client/bson_mapper.h"
#include "docdb/client/entity_mapper.h"
#include "docdb/client/member_mapper.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"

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

}  // namespace mapper_detail

template <class T>
class EntityMappingBuilder {
 public:
  explicit EntityMappingBuilder(std::function<T()> factory)
      : entity_(std::make_unique<EntityMapper>()) {
    if (!factory)
      throw ArgumentNullException("factory");
    entity_->Type = &TypeOf<T>();
    entity_->TypedFactory = std::make_shared<const std::function<T()>>(std::move(factory));
  }

  // A plain member; AddMember adds it.
  template <class M>
  MemberMapper CreateMember(std::string member_name, std::string field_name,
                            std::function<M(const T&)> getter,
                            std::function<void(T&, M)> setter, bool auto_id) {
    mapper_detail::CheckName(member_name, "memberName");
    mapper_detail::CheckName(field_name, "fieldName");
    if (!getter)
      throw ArgumentNullException("getter");
    MemberMapper member = NewMember<M>(std::move(member_name), std::move(field_name), auto_id);
    member.Write = [getter = std::move(getter)](const void* record, const BsonMapper& mapper,
                                                int depth, BsonValue& out) {
      M value = getter(*static_cast<const T*>(record));
      if (mapper_detail::IsNullMember(value))
        return false;
      out = mapper.Serialize(value, depth);
      return true;
    };
    if (setter) {
      member.Read = [setter = std::move(setter)](void* record, const BsonValue& value,
                                                 const BsonMapper& mapper) {
        setter(*static_cast<T*>(record), mapper.Deserialize<M>(value));
      };
    }
    return member;
  }

  // InvalidOperationException when a member already uses the field name, ignoring case.
  void AddMember(MemberMapper member) {
    for (const MemberMapper& existing : entity_->Members) {
      if (NamesEqualIgnoreCase(existing.FieldName, member.FieldName))
        throw InvalidOperationException("Field '" + member.FieldName +
                                        "' is already registered for " +
                                        entity_->Type->full_name + ".");
    }
    entity_->Members.push_back(std::move(member));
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
    mapper_detail::CheckName(member_name, "memberName");
    mapper_detail::CheckName(field_name, "fieldName");
    if (!getter)
      throw ArgumentNullException("getter");
    MemberMapper member = NewMember<E>(std::move(member_name), std::move(field_name), auto_id);
    member.HasCustomSerialize = member.HasCustomDeserialize = true;
    member.Write = [getter = std::move(getter), serialize](const void* record, const BsonMapper&,
                                                           int, BsonValue& out) {
      out = BsonValue(serialize(getter(*static_cast<const T*>(record))));
      return true;
    };
    if (setter) {
      member.Read = [setter = std::move(setter), deserialize = std::move(deserialize)](
                        void* record, const BsonValue& value, const BsonMapper&) {
        setter(*static_cast<T*>(record),
               deserialize(mapper_detail::ConvertToInt32(value, TypeOf<E>())));
      };
    }
    AddMember(std::move(member));
    return *this;
  }

  // C is the collection (or an optional of it), I its element type.
  template <class C, class I>
  EntityMappingBuilder& CollectionMember(std::string member_name, std::string field_name,
                                         std::function<C(const T&)> getter,
                                         std::function<void(T&, C)> setter,
                                         std::function<C()> factory,
                                         std::function<void(C&, I)> add, bool auto_id) {
    if (!factory)
      throw ArgumentNullException("factory");
    if (!add)
      throw ArgumentNullException("add");
    mapper_detail::CheckName(member_name, "memberName");
    mapper_detail::CheckName(field_name, "fieldName");
    if (!getter)
      throw ArgumentNullException("getter");
    MemberMapper member = NewMember<C>(std::move(member_name), std::move(field_name), auto_id);
    member.ItemType = &TypeOf<I>();
    member.HasCustomSerialize = member.HasCustomDeserialize = true;
    member.Write = [getter = std::move(getter)](const void* record, const BsonMapper& mapper, int,
                                                BsonValue& out) {
      C value = getter(*static_cast<const T*>(record));
      if (mapper_detail::IsNullMember(value))
        return false;
      out = SerializeItems<I>(mapper_detail::Held(value), mapper);
      return true;
    };
    if (setter) {
      member.Read = [setter = std::move(setter), factory = std::move(factory),
                     add = std::move(add)](void* record, const BsonValue& value,
                                           const BsonMapper& mapper) {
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
      };
    }
    AddMember(std::move(member));
    return *this;
  }

  // The member-pointer forms. The field name defaults to the member name; the catalogue marks
  // every member auto-id.
  template <class M>
  EntityMappingBuilder& Member(std::string member_name, M T::*member, std::string field_name = {},
                               bool auto_id = true) {
    if (field_name.empty())
      field_name = member_name;
    mapper_detail::CheckName(member_name, "memberName");
    mapper_detail::CheckName(field_name, "fieldName");
    MemberMapper mapped = NewMember<M>(std::move(member_name), std::move(field_name), auto_id);
    mapped.Key = MemberKey::Of(member);
    mapped.Write = [member](const void* record, const BsonMapper& mapper, int depth,
                            BsonValue& out) {
      const M& value = static_cast<const T*>(record)->*member;
      if (mapper_detail::IsNullMember(value))
        return false;
      out = mapper.Serialize(value, depth);
      return true;
    };
    mapped.Read = [member](void* record, const BsonValue& value, const BsonMapper& mapper) {
      static_cast<T*>(record)->*member = mapper.Deserialize<M>(value);
    };
    AddMember(std::move(mapped));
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
    if (field_name.empty())
      field_name = member_name;
    EnumMember<E>(
        std::move(member_name), std::move(field_name),
        [member](const T& record) { return record.*member; },
        [member](T& record, E value) { record.*member = value; },
        [](E value) { return static_cast<int32_t>(value); },
        [](int32_t value) { return static_cast<E>(value); }, auto_id);
    entity_->Members.back().Key = MemberKey::Of(member);
    return *this;
  }

  // A vector, list or set (or an optional of one) stored as an array; read into a new one.
  template <class C>
  EntityMappingBuilder& Collection(std::string member_name, C T::*member,
                                   std::string field_name = {}, bool auto_id = true) {
    using Plain = typename mapper_detail::Holder<C>::type;
    using I = typename mapper_detail::IsSequence<Plain>::item;
    if (field_name.empty())
      field_name = member_name;
    CollectionMember<C, I>(
        std::move(member_name), std::move(field_name),
        [member](const T& record) -> C { return record.*member; },
        [member](T& record, C value) { record.*member = std::move(value); },
        [] { return C(Plain()); },
        [](C& collection, I item) {
          Plain& items = ToPlain(collection);
          if constexpr (requires { items.push_back(std::move(item)); })
            items.push_back(std::move(item));
          else
            items.insert(std::move(item));
        },
        auto_id);
    // Written in place rather than through the copying getter.
    MemberMapper& mapped = entity_->Members.back();
    mapped.Key = MemberKey::Of(member);
    mapped.Write = [member](const void* record, const BsonMapper& mapper, int, BsonValue& out) {
      const C& value = static_cast<const T*>(record)->*member;
      if (mapper_detail::IsNullMember(value))
        return false;
      out = SerializeItems<I>(mapper_detail::Held(value), mapper);
      return true;
    };
    return *this;
  }

  // A map from texts to values, stored as a document of the same names.
  template <class D>
  EntityMappingBuilder& Dictionary(std::string member_name, D T::*member,
                                   std::string field_name = {}, bool auto_id = true) {
    using V = typename mapper_detail::IsDictionary<D>::mapped;
    if (field_name.empty())
      field_name = member_name;
    mapper_detail::CheckName(member_name, "memberName");
    mapper_detail::CheckName(field_name, "fieldName");
    MemberMapper mapped = NewMember<D>(std::move(member_name), std::move(field_name), auto_id);
    mapped.ItemType = &TypeOf<V>();
    mapped.HasCustomSerialize = mapped.HasCustomDeserialize = true;
    mapped.Key = MemberKey::Of(member);
    mapped.Write = [member](const void* record, const BsonMapper& mapper, int, BsonValue& out) {
      BsonDocument document;
      for (const auto& [name, value] : static_cast<const T*>(record)->*member)
        document.Set(name, mapper.Serialize(value, 0));
      out = std::move(document);
      return true;
    };
    mapped.Read = [member](void* record, const BsonValue& value, const BsonMapper& mapper) {
      if (!value.IsDocument())
        mapper_detail::ThrowCollectionValue(value, TypeOf<D>());
      D map;
      for (const auto& [name, item] : value.AsDocument())
        map.emplace(name, mapper.Deserialize<V>(item));
      static_cast<T*>(record)->*member = std::move(map);
    };
    AddMember(std::move(mapped));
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

  std::unique_ptr<EntityMapper> Build() && {
    entity_->Seal();
    return std::move(entity_);
  }

 private:
  template <class M>
  static MemberMapper NewMember(std::string member_name, std::string field_name, bool auto_id) {
    MemberMapper member;
    member.MemberName = std::move(member_name);
    member.FieldName = std::move(field_name);
    member.FieldHash = FoldedNameHash(member.FieldName);
    member.ValueType = member.ItemType = &TypeOf<M>();
    member.AutoId = auto_id;
    return member;
  }

  template <class C>
  static auto& ToPlain(C& collection) {
    if constexpr (mapper_detail::IsOptional<C>::value)
      return *collection;
    else
      return collection;
  }

  // Each element from depth 0, whatever the depth of the record holding the collection.
  template <class I, class Items>
  static BsonValue SerializeItems(const Items& items, const BsonMapper& mapper) {
    std::vector<BsonValue> values;
    values.reserve(items.size());
    for (const auto& item : items)
      values.push_back(mapper.Serialize<I>(item, 0));
    return BsonArray(std::move(values));
  }

  std::unique_ptr<EntityMapper> entity_;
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
