#include "google/google_json.h"

namespace google {
namespace {

records::JsonElement Rename(records::JsonElement value) {
  if (value.is_object()) {
    records::JsonElement out = records::JsonElement::object();
    for (auto& [key, member] : value.items()) {
      out[key == "eTag" ? std::string("etag") : key] = Rename(std::move(member));
    }
    return out;
  }
  if (value.is_array()) {
    for (auto& item : value)
      item = Rename(std::move(item));
  }
  return value;
}

}  // namespace

std::string GoogleJson::ForWire(const std::string& stored_text) {
  return Rename(records::JsonReader::Parse(stored_text)).dump();
}

std::string GoogleJson::String(const records::JsonElement& object, const char* member) {
  if (!object.is_object())
    return {};
  auto it = object.find(member);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> GoogleJson::OptString(const records::JsonElement& object,
                                                 const char* member) {
  if (!object.is_object())
    return std::nullopt;
  auto it = object.find(member);
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> GoogleJson::OptBool(const records::JsonElement& object, const char* member) {
  if (!object.is_object())
    return std::nullopt;
  auto it = object.find(member);
  if (it == object.end() || !it->is_boolean())
    return std::nullopt;
  return it->get<bool>();
}

std::optional<int32_t> GoogleJson::OptInt32(const records::JsonElement& object,
                                            const char* member) {
  if (!object.is_object())
    return std::nullopt;
  auto it = object.find(member);
  if (it == object.end() || !it->is_number_integer())
    return std::nullopt;
  return it->get<int32_t>();
}

std::optional<std::vector<std::string>> GoogleJson::OptStrings(const records::JsonElement& object,
                                                               const char* member) {
  if (!object.is_object())
    return std::nullopt;
  auto it = object.find(member);
  if (it == object.end() || !it->is_array())
    return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (item.is_string())
      out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace google
