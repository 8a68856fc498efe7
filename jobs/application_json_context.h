#pragma once
// The application JSON context: the process-wide registry of JSON descriptions of the system's
// own records and the dialect they are written and read in. Member names as declared (or the
// JSON name a record declares), matched ignoring case when reading; unknown members skipped, a
// later duplicate wins; members holding no value (empty optionals) left out when writing, all
// others always written; numbers only from JSON numbers, enums as integers; ISO 8601 date-times;
// base64 byte arrays; compact text; comments, trailing commas and nesting deeper than 64 levels
// refused. Only registered types have a JSON form (application_json_context_registry.cpp).
//
// The context is built on first use and immutable afterwards; every call may come from any
// thread without locking once a type's description exists.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "jobs/application_json_context_type_info.h"

namespace jobs {

class JsonTypeRegistry;

class ApplicationJsonContext {
 public:
  static const ApplicationJsonContext& Default();

  // The description of a registered type, built on its first request; none for any other
  // type. Never throws for an unknown type.
  const JsonTypeInfo* GetTypeInfo(std::type_index type) const;
  // Throws std::logic_error "Missing JSON metadata for '<T>'." for an unregistered type.
  const JsonTypeInfo& RequireTypeInfo(std::type_index type) const;

  // The description of T, kept after the first call; throws as RequireTypeInfo.
  template <typename T>
  static const JsonTypeInfoOf<T>& TypeInfo() {
    static const JsonTypeInfoOf<T>& info =
        static_cast<const JsonTypeInfoOf<T>&>(Default().RequireTypeInfo(typeid(T)));
    return info;
  }

  template <typename T>
  static std::string Serialize(const T& value) {
    const JsonTypeInfoOf<T>& info = TypeInfo<T>();
    JsonWriter out;
    info.Write(value, out);
    return out.Take();
  }

  // None for the JSON literal null (for types that can be null). Throws JsonReadException for
  // text that is not JSON of T, naming the position.
  template <typename T>
  static std::optional<T> Deserialize(std::string_view json) {
    const JsonTypeInfoOf<T>& info = TypeInfo<T>();
    return info.Read(JsonNode::Parse(json));
  }

  ~ApplicationJsonContext();
  ApplicationJsonContext(const ApplicationJsonContext&) = delete;
  ApplicationJsonContext& operator=(const ApplicationJsonContext&) = delete;

 private:
  ApplicationJsonContext();

  std::unique_ptr<const JsonTypeRegistry> registry_;
  mutable std::mutex cache_lock_;
  mutable std::unordered_map<std::type_index, std::unique_ptr<const JsonTypeInfo>> cache_;
};

}  // namespace jobs
