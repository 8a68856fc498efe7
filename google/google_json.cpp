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

}  // namespace google
