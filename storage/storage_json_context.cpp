#include "storage/storage_json_context.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "host/ascii_text.h"
#include "storage/date_text.h"

namespace storage {
namespace {

std::optional<std::string> OptionalText(const nlohmann::json& value) {
  if (value.is_null())
    return std::nullopt;
  if (!value.is_string())
    throw std::invalid_argument("A text member holds another JSON kind.");
  return value.get<std::string>();
}

}  // namespace

std::string StorageJsonContext::Serialize(const BlobProperties& properties) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["Security"] = static_cast<int32_t>(properties.Security);
  if (properties.ContentType)
    json["ContentType"] = *properties.ContentType;
  if (properties.ContentDisposition)
    json["ContentDisposition"] = *properties.ContentDisposition;
  if (properties.Metadata) {
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    for (const auto& [key, value] : *properties.Metadata)
      metadata[key] = value;
    json["Metadata"] = metadata;
  }
  return json.dump();
}

BlobDescriptor StorageJsonContext::DeserializeDescriptor(const std::string& json_text) {
  std::string text = json_text;
  if (text.starts_with("\xEF\xBB\xBF"))
    text.erase(0, 3);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("The side file is not JSON: ") + e.what());
  }
  if (!json.is_object())
    throw std::invalid_argument("The side file is not a JSON object.");
  BlobDescriptor descriptor;
  for (const auto& [key, value] : json.items()) {
    std::string name = host::LowerAscii(key);
    if (name == "contenttype") {
      descriptor.ContentType = OptionalText(value);
    } else if (name == "contentmd5") {
      descriptor.ContentMD5 = OptionalText(value);
    } else if (name == "contentdisposition") {
      descriptor.ContentDisposition = OptionalText(value);
    } else if (name == "etag") {
      descriptor.ETag = OptionalText(value);
    } else if (name == "length") {
      if (!value.is_number_integer())
        throw std::invalid_argument("Length is not an integer.");
      descriptor.Length = value.get<int64_t>();
    } else if (name == "lastmodified") {
      if (auto t = OptionalText(value)) {
        auto parsed = ParseIso8601(*t);
        if (!parsed)
          throw std::invalid_argument("LastModified is not a date and time.");
        descriptor.LastModified = parsed;
      }
    } else if (name == "security") {
      if (!value.is_number_integer())
        throw std::invalid_argument("Security is not a number.");
      descriptor.Security = static_cast<BlobSecurity>(value.get<int32_t>());
    } else if (name == "name") {
      descriptor.Name = OptionalText(value).value_or("");
    } else if (name == "container") {
      descriptor.Container = OptionalText(value).value_or("");
    } else if (name == "url") {
      descriptor.Url = OptionalText(value).value_or("");
    } else if (name == "metadata") {
      if (value.is_null())
        continue;
      if (!value.is_object())
        throw std::invalid_argument("Metadata is not an object.");
      for (const auto& [k, v] : value.items()) {
        if (!v.is_string())
          throw std::invalid_argument("A metadata value is not a text.");
        descriptor.Metadata[k] = v.get<std::string>();
      }
    }
  }
  return descriptor;
}

}  // namespace storage
