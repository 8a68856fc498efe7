#pragma once
// How descriptions are made: the value, enum, list, map and object descriptions, and the
// registry that maps each registered type to the builder of its description. A record is
// registered by one call that lists its members in writing order, for example
//   registry.Object<RestoreFrom>(Field("Domain", &RestoreFrom::Domain), ...);
//   registry.Object<EmailApiResponse>(Field("Code", &EmailApiResponse::Code).Named("code"), ...);
//   registry.Positional<TaskDisplay>(Getter("Title", &TaskDisplay::Title), ...);
// A positional record is made by its constructor (or braces) with one argument per member, in
// member order; a JSON member it lacks gives the empty value of its type. Every member's type
// must be registered itself (a std::optional<X> member needs X), or its first use throws
// "Missing JSON metadata for ...".
//
// Included by the context's and the registry's sources only: it is template-heavy.
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jobs/application_json_context.h"
#include "jobs/application_json_context_values.h"

namespace jobs {

template <typename T>
struct JsonOptionalTraits {
  static constexpr bool kIsOptional = false;
  using Inner = T;
};
template <typename X>
struct JsonOptionalTraits<std::optional<X>> {
  static constexpr bool kIsOptional = true;
  using Inner = X;
};

// One C++ place that holds a JSON value: a member, a list element or a map value, of type M.
// An empty optional is JSON null; any other value goes through the description of its type. A
// JSON null for a text, list or record place that cannot be empty gives its default value (an
// empty text, list or record), or an error when the type has none; value types refuse null.
template <typename M>
class JsonSlot {
 public:
  using Target = typename JsonOptionalTraits<M>::Inner;

  void Bind(const ApplicationJsonContext& context) {
    info_ = &static_cast<const JsonTypeInfoOf<Target>&>(context.RequireTypeInfo(typeid(Target)));
    const JsonTypeInfo* own = context.GetTypeInfo(typeid(M));
    declared_ = own != nullptr ? own : info_;
  }
  // The description of M itself where it is registered (an optional value type), else that of
  // the type it holds.
  const JsonTypeInfo* Declared() const { return declared_; }

  static bool IsNull(const M& value) {
    if constexpr (JsonOptionalTraits<M>::kIsOptional)
      return !value.has_value();
    else
      return false;
  }
  void Write(const M& value, JsonWriter& out) const {
    if constexpr (JsonOptionalTraits<M>::kIsOptional) {
      if (!value)
        out.Null();
      else
        info_->Write(*value, out);
    } else {
      info_->Write(value, out);
    }
  }
  M Read(const JsonNode& node) const {
    if constexpr (JsonOptionalTraits<M>::kIsOptional) {
      if (node.IsNull())
        return M();
      std::optional<Target> value = info_->Read(node);
      return value ? M(std::move(*value)) : M();
    } else {
      std::optional<M> value = info_->Read(node);
      if (value)
        return std::move(*value);
      if constexpr (std::is_default_constructible_v<M>)
        return M();
      else
        throw JsonReadException("Expected " + JsonTypeName(typeid(M)) + ", found null.", "$");
    }
  }

 private:
  const JsonTypeInfoOf<Target>* info_ = nullptr;
  const JsonTypeInfo* declared_ = nullptr;
};

// Binds the slots of a composite description once, on its first use.
class JsonLazyBinding {
 public:
  template <typename Bind>
  void Once(Bind&& bind) const {
    std::call_once(once_, std::forward<Bind>(bind));
  }

 private:
  mutable std::once_flag once_;
};

template <typename T>
class JsonValueInfo final : public JsonTypeInfoOf<T> {
 public:
  JsonValueInfo() : JsonTypeInfoOf<T>(typeid(T), JsonTypeKind::Value) {}
  void Write(const T& value, JsonWriter& out) const override {
    JsonValueCodec<T>::Write(value, out);
  }
  std::optional<T> Read(const JsonNode& node) const override {
    if (JsonValueCodec<T>::kNullable && node.IsNull())
      return std::nullopt;
    return JsonValueCodec<T>::Read(node);
  }
};

// std::optional<X> of a value type X as a registered type of its own.
template <typename X>
class JsonOptionalValueInfo final : public JsonTypeInfoOf<std::optional<X>> {
 public:
  JsonOptionalValueInfo()
      : JsonTypeInfoOf<std::optional<X>>(typeid(std::optional<X>), JsonTypeKind::Value) {}
  void Write(const std::optional<X>& value, JsonWriter& out) const override {
    if (value)
      JsonValueCodec<X>::Write(*value, out);
    else
      out.Null();
  }
  std::optional<std::optional<X>> Read(const JsonNode& node) const override {
    if (node.IsNull())
      return std::nullopt;
    return std::optional<X>(JsonValueCodec<X>::Read(node));
  }
};

// Any integer of the underlying type's width, named member or not.
template <typename E>
class JsonEnumInfo final : public JsonTypeInfoOf<E> {
 public:
  using Underlying = std::underlying_type_t<E>;
  JsonEnumInfo() : JsonTypeInfoOf<E>(typeid(E), JsonTypeKind::Enum) {}
  void Write(const E& value, JsonWriter& out) const override {
    out.Int(static_cast<int64_t>(static_cast<Underlying>(value)));
  }
  std::optional<E> Read(const JsonNode& node) const override {
    return static_cast<E>(ReadJsonInteger(node, std::numeric_limits<Underlying>::min(),
                                          std::numeric_limits<Underlying>::max(),
                                          "an integer of " + this->TypeName()));
  }
};

// A std::vector<E>.
template <typename L>
class JsonListInfo final : public JsonTypeInfoOf<L> {
 public:
  using Element = typename L::value_type;
  explicit JsonListInfo(const ApplicationJsonContext& context)
      : JsonTypeInfoOf<L>(typeid(L), JsonTypeKind::List), context_(context) {}
  const JsonTypeInfo* ElementType() const override {
    Bind();
    return element_.Declared();
  }
  void Write(const L& list, JsonWriter& out) const override {
    Bind();
    out.StartArray();
    for (const Element& element : list)
      element_.Write(element, out);
    out.EndArray();
  }
  std::optional<L> Read(const JsonNode& node) const override {
    if (node.IsNull())
      return std::nullopt;
    if (node.type != JsonNode::Type::Array)
      throw JsonReadException(std::string("Expected an array, found ") + node.KindText() + ".",
                              "$");
    Bind();
    L list;
    list.reserve(node.elements.size());
    for (size_t i = 0; i < node.elements.size(); ++i) {
      try {
        list.push_back(element_.Read(node.elements[i]));
      } catch (const JsonReadException& error) {
        throw error.Inside("[" + std::to_string(i) + "]");
      }
    }
    return list;
  }

 private:
  void Bind() const {
    binding_.Once([this] { element_.Bind(context_); });
  }
  const ApplicationJsonContext& context_;
  JsonLazyBinding binding_;
  mutable JsonSlot<Element> element_;
};

// A std::map<std::string, V>: the keys are the member names, case kept.
template <typename M>
class JsonMapInfo final : public JsonTypeInfoOf<M> {
 public:
  using Value = typename M::mapped_type;
  explicit JsonMapInfo(const ApplicationJsonContext& context)
      : JsonTypeInfoOf<M>(typeid(M), JsonTypeKind::Map), context_(context) {}
  const JsonTypeInfo* ElementType() const override {
    Bind();
    return value_.Declared();
  }
  void Write(const M& map, JsonWriter& out) const override {
    Bind();
    out.StartObject();
    for (const auto& [key, value] : map) {
      out.Name(key);
      value_.Write(value, out);
    }
    out.EndObject();
  }
  std::optional<M> Read(const JsonNode& node) const override {
    if (node.IsNull())
      return std::nullopt;
    if (node.type != JsonNode::Type::Object)
      throw JsonReadException(std::string("Expected an object, found ") + node.KindText() + ".",
                              "$");
    Bind();
    M map;
    for (const auto& [key, value] : node.members) {
      try {
        map.insert_or_assign(key, value_.Read(value));
      } catch (const JsonReadException& error) {
        throw error.Inside("." + key);
      }
    }
    return map;
  }

 private:
  void Bind() const {
    binding_.Once([this] { value_.Bind(context_); });
  }
  const ApplicationJsonContext& context_;
  JsonLazyBinding binding_;
  mutable JsonSlot<Value> value_;
};

// ---- members ----

// A data member.
template <typename T, typename M>
struct JsonField {
  using Value = M;
  const char* declared_name;
  const char* json_name;
  M T::*field;

  JsonField Named(const char* name) const { return {declared_name, name, field}; }
  const M& Get(const T& object) const { return object.*field; }
  void Set(T& object, M value) const { object.*field = std::move(value); }
};

template <typename T, typename M>
JsonField<T, M> Field(const char* name, M T::*field) {
  return {name, name, field};
}

// A member kept behind a getter and a setter (such as an atomic counter).
template <typename T, typename R, typename A>
struct JsonAccessor {
  using Value = std::decay_t<R>;
  const char* declared_name;
  const char* json_name;
  R (T::*getter)() const;
  void (T::*setter)(A);

  JsonAccessor Named(const char* name) const { return {declared_name, name, getter, setter}; }
  decltype(auto) Get(const T& object) const { return (object.*getter)(); }
  void Set(T& object, Value value) const { (object.*setter)(std::move(value)); }
};

template <typename T, typename R, typename A>
JsonAccessor<T, R, A> Property(const char* name, R (T::*getter)() const, void (T::*setter)(A)) {
  return {name, name, getter, setter};
}

// A member with a getter only: a positional record's, set by its constructor alone.
template <typename T, typename R>
struct JsonGetter {
  using Value = std::decay_t<R>;
  const char* declared_name;
  const char* json_name;
  R (T::*getter)() const;

  JsonGetter Named(const char* name) const { return {declared_name, name, getter}; }
  decltype(auto) Get(const T& object) const { return (object.*getter)(); }
};

template <typename T, typename R>
JsonGetter<T, R> Getter(const char* name, R (T::*getter)() const) {
  return {name, name, getter};
}

// The member whose JSON name equals `name` ignoring ASCII case (every registered name is ASCII):
// its index in `properties`, or -1. Not a template, so that it is compiled once.
int FindJsonMember(const std::vector<JsonPropertyInfo>& properties, std::string_view name);

// Calls visit(std::integral_constant<size_t, I>) for the member at runtime index `index`.
template <size_t Count, typename Visit>
void VisitJsonMember(int index, Visit&& visit) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((index == static_cast<int>(I) ? (visit(std::integral_constant<size_t, I>{}), 0) : 0), ...);
  }
  (std::make_index_sequence<Count>{});
}

// Members and their slots, bound on first use; shared by both object descriptions.
template <typename T, typename... Members>
class JsonMemberList {
 public:
  explicit JsonMemberList(const ApplicationJsonContext& context, Members... members)
      : context_(context), members_(std::move(members)...) {}

  const std::vector<JsonPropertyInfo>& Properties() const {
    Bind();
    return properties_;
  }
  void Write(const T& object, JsonWriter& out) const {
    Bind();
    out.StartObject();
    [&]<size_t... I>(std::index_sequence<I...>) {
      (WriteMember<I>(object, out), ...);
    }
    (std::index_sequence_for<Members...>{});
    out.EndObject();
  }
  // Reads each member of the JSON object in document order into the member's place;
  // place(index constant, slot, node) stores one value. Unknown names are skipped.
  template <typename Place>
  void ReadMembers(const JsonNode& node, Place&& place) const {
    if (node.type != JsonNode::Type::Object) {
      throw JsonReadException(std::string("Expected an object of ") + JsonTypeName(typeid(T)) +
                                  ", found " + node.KindText() + ".",
                              "$");
    }
    Bind();
    for (const auto& [name, value] : node.members) {
      int index = FindJsonMember(properties_, name);
      if (index < 0)
        continue;
      try {
        VisitJsonMember<sizeof...(Members)>(index, [&](auto constant) {
          place(constant, std::get<decltype(constant)::value>(slots_), value);
        });
      } catch (const JsonReadException& error) {
        throw error.Inside("." + name);
      }
    }
  }
  const std::tuple<Members...>& Entries() const { return members_; }

 private:
  template <size_t I>
  void WriteMember(const T& object, JsonWriter& out) const {
    const auto& member = std::get<I>(members_);
    const auto& slot = std::get<I>(slots_);
    decltype(auto) value = member.Get(object);
    if (slot.IsNull(value))
      return;
    out.Name(member.json_name);
    slot.Write(value, out);
  }
  void Bind() const {
    binding_.Once([this] {
      [&]<size_t... I>(std::index_sequence<I...>) {
        (std::get<I>(slots_).Bind(context_), ...);
        (properties_.push_back({std::get<I>(members_).json_name,
                                std::get<I>(members_).declared_name,
                                std::get<I>(slots_).Declared()}),
         ...);
      }
      (std::index_sequence_for<Members...>{});
    });
  }

  const ApplicationJsonContext& context_;
  std::tuple<Members...> members_;
  JsonLazyBinding binding_;
  mutable std::tuple<JsonSlot<typename Members::Value>...> slots_;
  mutable std::vector<JsonPropertyInfo> properties_;
};

// A record made by its parameterless constructor, each member read set on it.
template <typename T, typename... Members>
class JsonObjectInfo final : public JsonTypeInfoOf<T> {
 public:
  explicit JsonObjectInfo(const ApplicationJsonContext& context, Members... members)
      : JsonTypeInfoOf<T>(typeid(T), JsonTypeKind::Object),
        members_(context, std::move(members)...) {}
  const std::vector<JsonPropertyInfo>& Properties() const override { return members_.Properties(); }
  void Write(const T& value, JsonWriter& out) const override { members_.Write(value, out); }
  std::optional<T> Read(const JsonNode& node) const override {
    if (node.IsNull())
      return std::nullopt;
    T value{};
    members_.ReadMembers(node, [&](auto constant, const auto& slot, const JsonNode& member) {
      std::get<decltype(constant)::value>(members_.Entries()).Set(value, slot.Read(member));
    });
    return value;
  }

 private:
  JsonMemberList<T, Members...> members_;
};

// A record made once by its constructor with every member as an argument, in member order.
template <typename T, typename... Members>
class JsonPositionalInfo final : public JsonTypeInfoOf<T> {
 public:
  explicit JsonPositionalInfo(const ApplicationJsonContext& context, Members... members)
      : JsonTypeInfoOf<T>(typeid(T), JsonTypeKind::Object),
        members_(context, std::move(members)...) {}
  const std::vector<JsonPropertyInfo>& Properties() const override { return members_.Properties(); }
  // The parameters are the members, by the same names.
  const std::vector<JsonPropertyInfo>& ConstructorParameters() const override {
    return members_.Properties();
  }
  void Write(const T& value, JsonWriter& out) const override { members_.Write(value, out); }
  std::optional<T> Read(const JsonNode& node) const override {
    if (node.IsNull())
      return std::nullopt;
    std::tuple<typename Members::Value...> arguments{};
    members_.ReadMembers(node, [&](auto constant, const auto& slot, const JsonNode& member) {
      std::get<decltype(constant)::value>(arguments) = slot.Read(member);
    });
    return std::apply([](auto&... argument) { return T{std::move(argument)...}; }, arguments);
  }

 private:
  JsonMemberList<T, Members...> members_;
};

// ---- the registry ----

class JsonTypeRegistry {
 public:
  using Factory = std::function<std::unique_ptr<JsonTypeInfo>(const ApplicationJsonContext&)>;

  template <typename T>
  void Value() {
    Add(typeid(T),
        [](const ApplicationJsonContext&) { return std::make_unique<JsonValueInfo<T>>(); });
  }
  template <typename X>
  void OptionalValue() {
    Add(typeid(std::optional<X>),
        [](const ApplicationJsonContext&) { return std::make_unique<JsonOptionalValueInfo<X>>(); });
  }
  template <typename E>
  void Enum() {
    Add(typeid(E),
        [](const ApplicationJsonContext&) { return std::make_unique<JsonEnumInfo<E>>(); });
  }
  template <typename L>
  void List() {
    Add(typeid(L), [](const ApplicationJsonContext& context) {
      return std::make_unique<JsonListInfo<L>>(context);
    });
  }
  template <typename M>
  void Map() {
    Add(typeid(M), [](const ApplicationJsonContext& context) {
      return std::make_unique<JsonMapInfo<M>>(context);
    });
  }
  template <typename T, typename... Members>
  void Object(Members... members) {
    Add(typeid(T), [=](const ApplicationJsonContext& context) {
      return std::make_unique<JsonObjectInfo<T, Members...>>(context, members...);
    });
  }
  template <typename T, typename... Members>
  void Positional(Members... members) {
    Add(typeid(T), [=](const ApplicationJsonContext& context) {
      return std::make_unique<JsonPositionalInfo<T, Members...>>(context, members...);
    });
  }

  // The builder of a registered type's description; none for others.
  const Factory* Find(std::type_index type) const {
    auto it = factories_.find(type);
    return it == factories_.end() ? nullptr : &it->second;
  }

 private:
  void Add(std::type_index type, Factory factory) {
    if (!factories_.emplace(type, std::move(factory)).second)
      throw std::logic_error("JSON metadata for '" + JsonTypeName(type) + "' is registered twice.");
  }
  std::unordered_map<std::type_index, Factory> factories_;
};

// Fills the registry with every type of the application's JSON.
void RegisterApplicationJsonTypes(JsonTypeRegistry& registry);

}  // namespace jobs
