#pragma once
// The descriptions the record registry builds: records from their member lists, lists, string
// maps and single values. Used by the registry's tables only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "records/json_error.h"
#include "records/json_type_info.h"
#include "records/json_value_io.h"
#include "records/json_writer.h"

namespace records {

// A record: its members in list order; a null member is left out. Reading matches member names
// ignoring case and skips names the record does not have.
class RecordTypeInfo final : public JsonTypeInfo {
 public:
  RecordTypeInfo(std::type_index type, std::string type_name, const JsonSerializerOptions& options)
      : JsonTypeInfo(type, std::move(type_name), JsonTypeKind::Record, options) {}

  void Write(JsonWriter& writer, const void* value) const override;
  void Read(JsonElement& json, void* value) const override;
};

// A data member of the record, an optional M. Compiled once for each member type: the member is
// found through a small function of its own.
template <class M>
class MemberPropertyInfo final : public JsonPropertyInfo {
 public:
  using Locate = std::optional<M>& (*)(void* record);

  MemberPropertyInfo(std::string_view name, Locate locate, const JsonSerializerOptions& options)
      : JsonPropertyInfo(name, typeid(M), options), locate_(locate) {}

  void Write(JsonWriter& writer, const void* record) const override {
    // Writing only reads the member.
    const std::optional<M>& value = locate_(const_cast<void*>(record));
    if (value)
      WriteValue(writer, &*value);
  }

  void Read(JsonElement& json, void* record) const override {
    std::optional<M>& value = locate_(record);
    if (json.is_null()) {
      value.reset();
      return;
    }
    M read{};
    ValueTypeInfo().Read(json, &read);
    value = std::move(read);
  }

 private:
  Locate locate_;
};

// A member derived from another one through the record's accessors (the parsed views of a
// date-time text).
template <class R, class M>
class AccessorPropertyInfo final : public JsonPropertyInfo {
 public:
  using Getter = std::optional<M> (R::*)() const;
  using Setter = void (R::*)(std::optional<M>);

  AccessorPropertyInfo(std::string_view name, Getter getter, Setter setter,
                       const JsonSerializerOptions& options)
      : JsonPropertyInfo(name, typeid(M), options), getter_(getter), setter_(setter) {}

  void Write(JsonWriter& writer, const void* record) const override {
    const std::optional<M> value = (static_cast<const R*>(record)->*getter_)();
    if (value)
      WriteValue(writer, &*value);
  }

  void Read(JsonElement& json, void* record) const override {
    R& target = *static_cast<R*>(record);
    if (json.is_null()) {
      (target.*setter_)(std::nullopt);
      return;
    }
    M read{};
    ValueTypeInfo().Read(json, &read);
    (target.*setter_)(std::move(read));
  }

 private:
  Getter getter_;
  Setter setter_;
};

// Fills the member list of a record description, in model order.
template <class R>
class RecordBuilder {
 public:
  explicit RecordBuilder(JsonTypeInfo& info) : info_(info) {}

  // The data member `Member`, a std::optional<M> R::*. Names are literals: a name taken as a
  // pointer leaves the long member lists no temporaries to track.
  template <auto Member>
  void Add(const char* name) {
    using M = typename MemberType<decltype(Member)>::type;
    AddMember<M>(info_, name, &LocateMember<Member>);
  }

  template <class M>
  void Add(const char* name, std::optional<M> (R::*getter)() const,
           void (R::*setter)(std::optional<M>)) {
    info_.AddProperty(
        std::make_unique<AccessorPropertyInfo<R, M>>(name, getter, setter, info_.Options()));
  }

 private:
  template <class P>
  struct MemberType;
  template <class M>
  struct MemberType<std::optional<M> R::*> {
    using type = M;
  };

  template <auto Member>
  static auto& LocateMember(void* record) {
    return static_cast<R*>(record)->*Member;
  }

  // Shared by the members of one type and never inlined, so that a record's long member list
  // stays a list of calls: inlined, each costs the sanitizers' checks of a construction.
  template <class M>
  [[gnu::noinline]] static void AddMember(JsonTypeInfo& info, const char* name,
                                          typename MemberPropertyInfo<M>::Locate locate) {
    info.AddProperty(std::make_unique<MemberPropertyInfo<M>>(name, locate, info.Options()));
  }

  JsonTypeInfo& info_;
};

// An array of one element type, in list order.
template <class E>
class ListTypeInfo final : public JsonTypeInfo {
 public:
  ListTypeInfo(std::string type_name, const JsonSerializerOptions& options)
      : JsonTypeInfo(typeid(std::vector<E>), std::move(type_name), JsonTypeKind::List, options,
                     typeid(E)) {}

  void Write(JsonWriter& writer, const void* value) const override {
    const JsonTypeInfo& element = ElementTypeInfo();
    writer.BeginArray();
    for (const E& item : *static_cast<const std::vector<E>*>(value))
      element.Write(writer, &item);
    writer.EndArray();
  }

  void Read(JsonElement& json, void* value) const override {
    ReadArray(json, value, &Reserve, &Append);
  }

 private:
  static void Reserve(void* list, std::size_t count) {
    auto& items = *static_cast<std::vector<E>*>(list);
    items.clear();
    items.reserve(count);
  }
  static void Append(void* list, JsonElement& json, const JsonTypeInfo& element) {
    E item{};
    element.Read(json, &item);
    static_cast<std::vector<E>*>(list)->push_back(std::move(item));
  }
};

// An object from string keys to one value type; keys are written and read exactly as held, and of
// a key read twice the last value is kept, in the first one's place.
template <class V>
class MapTypeInfo final : public JsonTypeInfo {
 public:
  MapTypeInfo(std::string type_name, const JsonSerializerOptions& options)
      : JsonTypeInfo(typeid(StringMap<V>), std::move(type_name), JsonTypeKind::Map, options,
                     typeid(V)) {}

  void Write(JsonWriter& writer, const void* value) const override {
    const JsonTypeInfo& element = ElementTypeInfo();
    writer.BeginObject();
    for (const auto& [key, item] : *static_cast<const StringMap<V>*>(value)) {
      writer.WritePropertyName(key);
      element.Write(writer, &item);
    }
    writer.EndObject();
  }

  void Read(JsonElement& json, void* value) const override {
    if (!json.is_object())
      throw JsonError(std::string("expected an object, found ") + json.type_name());
    auto& map = *static_cast<StringMap<V>*>(value);
    auto& entries = static_cast<typename StringMap<V>::Container&>(map);
    entries.clear();
    std::unordered_map<std::string, std::size_t> index;
    const JsonTypeInfo& element = ElementTypeInfo();
    for (auto& [key, item_json] : json.get_ref<JsonElement::object_t&>()) {
      V item{};
      try {
        element.Read(item_json, &item);
      } catch (JsonError& error) {
        error.PrependPath("[" + JsonWriter::EncodeString(key) + "]");
        throw;
      }
      const auto [found, added] = index.emplace(key, entries.size());
      if (added) {
        entries.emplace_back(key, std::move(item));
      } else {
        entries[found->second].second = std::move(item);
      }
    }
  }
};

// A single JSON value.
template <class T>
class ValueTypeInfo final : public JsonTypeInfo {
 public:
  ValueTypeInfo(std::string type_name, const JsonSerializerOptions& options)
      : JsonTypeInfo(typeid(T), std::move(type_name), JsonTypeKind::Value, options) {}

  void Write(JsonWriter& writer, const void* value) const override {
    json_values::Write(writer, *static_cast<const T*>(value));
  }
  void Read(JsonElement& json, void* value) const override {
    json_values::Read(json, *static_cast<T*>(value));
  }
};

}  // namespace records
