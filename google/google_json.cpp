#include "google/google_json.h"

#include <cstring>

namespace google {
namespace {

constexpr std::string_view kStoredTagKey = "\"eTag\"";

// The index just past the string whose opening quote is at `open`; text.size() when it is not
// closed. A quote is escaped when an odd run of backslashes stands before it.
size_t StringEnd(const std::string& text, size_t open) {
  for (size_t at = open + 1;;) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found)
      return text.size();
    const size_t quote = static_cast<const char*>(found) - text.data();
    size_t backslashes = 0;
    while (quote - backslashes > open + 1 && text[quote - backslashes - 1] == '\\')
      ++backslashes;
    if (backslashes % 2 == 0)
      return quote + 1;
    at = quote + 1;
  }
}

}  // namespace

// The writer's text is valid JSON; only its member names need looking at. A string is a member
// name when a colon follows it, and "eTag" and "etag" are of one length, so the text changes in
// place.
std::string GoogleJson::ForWire(std::string stored_text) {
  std::string& text = stored_text;
  for (size_t at = 0; at < text.size();) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found)
      break;
    const size_t open = static_cast<const char*>(found) - text.data();
    const size_t end = StringEnd(text, open);
    size_t next = end;
    while (next < text.size() &&
           (text[next] == ' ' || text[next] == '\n' || text[next] == '\r' || text[next] == '\t'))
      ++next;
    if (next < text.size() && text[next] == ':' &&
        std::string_view(text).substr(open, end - open) == kStoredTagKey)
      text[open + 2] = 't';
    at = end;
  }
  return stored_text;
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
