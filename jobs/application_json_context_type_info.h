#pragma once
// The JSON description of one registered type: its kind and, for lists and maps, the element
// description, for objects the members in writing order (and the constructor's parameters of a
// positional record). Descriptions are built once by the application JSON context and are
// immutable and shared by all threads afterwards; member lists are bound on their first use.
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "jobs/application_json_context_node.h"
#include "jobs/application_json_context_writer.h"

namespace jobs {

class JsonTypeInfo;

enum class JsonTypeKind { Value, Enum, List, Map, Object };

struct JsonPropertyInfo {
  std::string Name;          // in the JSON
  std::string DeclaredName;  // of the C++ member
  const JsonTypeInfo* PropertyType = nullptr;
};

// "catalogue::RestoreJobDomain": the readable name of a C++ type.
std::string JsonTypeName(std::type_index type);

class JsonTypeInfo {
 public:
  JsonTypeInfo(std::type_index type, JsonTypeKind kind) : type_(type), kind_(kind) {}
  virtual ~JsonTypeInfo() = default;
  JsonTypeInfo(const JsonTypeInfo&) = delete;
  JsonTypeInfo& operator=(const JsonTypeInfo&) = delete;

  std::type_index Type() const { return type_; }
  std::string TypeName() const { return JsonTypeName(type_); }
  JsonTypeKind Kind() const { return kind_; }

  // Lists: the element description; maps: the value description; others none.
  virtual const JsonTypeInfo* ElementType() const { return nullptr; }
  // Objects: the members in writing order; others none.
  virtual const std::vector<JsonPropertyInfo>& Properties() const;
  // Positional records: the constructor's parameters in order; others none.
  virtual const std::vector<JsonPropertyInfo>& ConstructorParameters() const;

 private:
  std::type_index type_;
  JsonTypeKind kind_;
};

// The description of T with its reader and writer.
template <typename T>
class JsonTypeInfoOf : public JsonTypeInfo {
 public:
  using JsonTypeInfo::JsonTypeInfo;
  virtual void Write(const T& value, JsonWriter& out) const = 0;
  // JSON null gives none for a type that JSON null can stand for, and an error for the others
  // (numbers, booleans, date-times, enums). Throws JsonReadException.
  virtual std::optional<T> Read(const JsonNode& node) const = 0;
};

}  // namespace jobs
