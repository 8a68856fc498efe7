#pragma once
// Type descriptions of the Google resource JSON. A description is made by the record registry for
// one set of options, edited by the options' modifiers (the name rules) and then frozen; frozen
// descriptions are immutable and shared by all threads. Values are passed as pointers to the
// described C++ type; the typed entry points are JsonSerializer and GoogleBackupJson.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "records/json_element.h"

namespace records {

class JsonSerializerOptions;
class JsonTypeInfo;
class JsonWriter;

enum class JsonTypeKind { Record, List, Map, Value };

// One member of a record: its model name, its JSON name (camel case of the model name, then the
// name rules) and the type of its value, whose description comes from the same options.
class JsonPropertyInfo {
 public:
  JsonPropertyInfo(std::string_view name, std::type_index property_type,
                   const JsonSerializerOptions& options);
  // Out of line, like the other descriptions' destructors, so that the many member and list
  // descriptions do not each compile the destruction of the names and tables.
  virtual ~JsonPropertyInfo();
  JsonPropertyInfo(const JsonPropertyInfo&) = delete;
  JsonPropertyInfo& operator=(const JsonPropertyInfo&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& JsonName() const { return json_name_; }
  void SetJsonName(std::string json_name) { json_name_ = std::move(json_name); }
  std::type_index PropertyType() const { return property_type_; }

  // Writes the member's name and value; writes nothing when the member is null.
  virtual void Write(JsonWriter& writer, const void* record) const = 0;
  // Sets the member from a JSON value (moving strings out of it); JSON null clears the member.
  virtual void Read(JsonElement& value, void* record) const = 0;

 protected:
  const JsonTypeInfo& ValueTypeInfo() const;
  const std::string& EncodedName() const { return encoded_name_; }
  // Writes the member's name and the value it holds.
  void WriteValue(JsonWriter& writer, const void* value) const;

 private:
  friend class JsonTypeInfo;

  std::string name_;
  std::string json_name_;
  std::string encoded_name_;  // "jsonName": as written, made when the record is frozen
  std::type_index property_type_;
  const JsonSerializerOptions& options_;
  mutable std::atomic<const JsonTypeInfo*> value_type_info_{nullptr};
};

class JsonTypeInfo {
 public:
  JsonTypeInfo(std::type_index type, std::string type_name, JsonTypeKind kind,
               const JsonSerializerOptions& options,
               std::optional<std::type_index> element_type = std::nullopt);
  virtual ~JsonTypeInfo();
  JsonTypeInfo(const JsonTypeInfo&) = delete;
  JsonTypeInfo& operator=(const JsonTypeInfo&) = delete;

  std::type_index Type() const { return type_; }
  const std::string& TypeName() const { return type_name_; }
  JsonTypeKind Kind() const { return kind_; }
  const JsonSerializerOptions& Options() const { return options_; }
  // The element type of a list, the value type of a map.
  std::optional<std::type_index> ElementType() const { return element_type_; }

  // The members of a record, in writing order; empty for the other kinds. Editable only until the
  // description is frozen, since the options hand out const descriptions alone.
  std::vector<std::unique_ptr<JsonPropertyInfo>>& Properties() { return properties_; }
  const std::vector<std::unique_ptr<JsonPropertyInfo>>& Properties() const { return properties_; }
  void AddProperty(std::unique_ptr<JsonPropertyInfo> property);
  // The member whose JSON name equals `json_name` ignoring ASCII case; null when none.
  const JsonPropertyInfo* FindProperty(std::string_view json_name) const;

  // Prepares the member names for writing and matching; called by the options once, after the
  // modifiers.
  void Freeze();

  virtual void Write(JsonWriter& writer, const void* value) const = 0;
  // Fills *value (a default-made instance) from the JSON value, moving strings out of it.
  virtual void Read(JsonElement& json, void* value) const = 0;

 protected:
  const JsonTypeInfo& ElementTypeInfo() const;
  // Reads a JSON array into a list: `reserve` empties the list and makes room for the items,
  // `append` reads one item and adds it at the end. An item's errors get its index in their path.
  void ReadArray(JsonElement& json, void* list, void (*reserve)(void* list, std::size_t count),
                 void (*append)(void* list, JsonElement& item, const JsonTypeInfo& element)) const;

 private:
  std::type_index type_;
  std::string type_name_;
  JsonTypeKind kind_;
  const JsonSerializerOptions& options_;
  std::optional<std::type_index> element_type_;
  std::vector<std::unique_ptr<JsonPropertyInfo>> properties_;
  std::unordered_map<std::string, const JsonPropertyInfo*> by_lower_name_;
  mutable std::atomic<const JsonTypeInfo*> element_type_info_{nullptr};
};

}  // namespace records
