#include "records/json_type_info.h"

#include "records/camel_case.h"
#include "records/json_error.h"
#include "records/json_serializer_options.h"
#include "records/json_writer.h"

namespace records {
namespace {

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

const JsonTypeInfo& Resolve(std::atomic<const JsonTypeInfo*>& cached, std::type_index type,
                            const JsonSerializerOptions& options) {
  const JsonTypeInfo* info = cached.load(std::memory_order_acquire);
  if (info == nullptr) {
    info = &options.GetTypeInfo(type);
    cached.store(info, std::memory_order_release);
  }
  return *info;
}

}  // namespace

JsonPropertyInfo::JsonPropertyInfo(std::string_view name, std::type_index property_type,
                                   const JsonSerializerOptions& options)
    : name_(name), json_name_(CamelCase(name_)), property_type_(property_type), options_(options) {}

JsonPropertyInfo::~JsonPropertyInfo() = default;

const JsonTypeInfo& JsonPropertyInfo::ValueTypeInfo() const {
  return Resolve(value_type_info_, property_type_, options_);
}

void JsonPropertyInfo::WriteValue(JsonWriter& writer, const void* value) const {
  writer.WriteEncodedPropertyName(EncodedName());
  ValueTypeInfo().Write(writer, value);
}

JsonTypeInfo::JsonTypeInfo(std::type_index type, std::string type_name, JsonTypeKind kind,
                           const JsonSerializerOptions& options,
                           std::optional<std::type_index> element_type)
    : type_(type),
      type_name_(std::move(type_name)),
      kind_(kind),
      options_(options),
      element_type_(element_type) {}

JsonTypeInfo::~JsonTypeInfo() = default;

void JsonTypeInfo::AddProperty(std::unique_ptr<JsonPropertyInfo> property) {
  properties_.push_back(std::move(property));
}

const JsonPropertyInfo* JsonTypeInfo::FindProperty(std::string_view json_name) const {
  const auto found = by_lower_name_.find(AsciiLower(json_name));
  return found == by_lower_name_.end() ? nullptr : found->second;
}

void JsonTypeInfo::Freeze() {
  for (const auto& property : properties_) {
    property->encoded_name_ = JsonWriter::EncodeString(property->json_name_) + ":";
    by_lower_name_.emplace(AsciiLower(property->json_name_), property.get());
  }
}

const JsonTypeInfo& JsonTypeInfo::ElementTypeInfo() const {
  return Resolve(element_type_info_, *element_type_, options_);
}

void JsonTypeInfo::ReadArray(JsonElement& json, void* list,
                             void (*reserve)(void* list, std::size_t count),
                             void (*append)(void* list, JsonElement& item,
                                            const JsonTypeInfo& element)) const {
  if (!json.is_array())
    throw JsonError(std::string("expected an array, found ") + json.type_name());
  auto& items = json.get_ref<JsonElement::array_t&>();
  reserve(list, items.size());
  const JsonTypeInfo& element = ElementTypeInfo();
  for (std::size_t i = 0; i < items.size(); ++i) {
    try {
      append(list, items[i], element);
    } catch (JsonError& error) {
      error.PrependPath("[" + std::to_string(i) + "]");
      throw;
    }
  }
}

}  // namespace records
