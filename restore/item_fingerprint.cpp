#include "restore/item_fingerprint.h"

#include <openssl/evp.h>

#include <array>
#include <initializer_list>

namespace restore {
namespace {

records::JsonElement Members(const records::JsonElement& item,
                             std::initializer_list<const char*> names) {
  records::JsonElement picked = records::JsonElement::object();
  if (!item.is_object())
    return picked;
  for (const char* name : names) {
    auto it = item.find(name);
    if (it != item.end() && !it->is_null())
      picked[name] = *it;
  }
  return picked;
}

// The values of one member of every entry of a list member ("emailAddresses"[].value).
records::JsonElement EntryValues(const records::JsonElement& item, const char* list,
                                 std::initializer_list<const char*> members) {
  records::JsonElement values = records::JsonElement::array();
  auto it = item.is_object() ? item.find(list) : item.end();
  if (it == item.end() || !it->is_array())
    return values;
  for (const records::JsonElement& entry : *it)
    values.push_back(Members(entry, members));
  return values;
}

}  // namespace

std::string RawFingerprint(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  return text;
}

std::string EventFingerprint(const records::JsonElement& event) {
  return Members(event, {"summary", "description", "location", "start", "end", "recurrence"})
      .dump();
}

std::string TaskFingerprint(const records::JsonElement& task) {
  return Members(task, {"title", "notes", "status", "due"}).dump();
}

std::string PersonFingerprint(const records::JsonElement& person) {
  records::JsonElement picked = records::JsonElement::object();
  picked["names"] = EntryValues(person, "names", {"givenName", "middleName", "familyName"});
  picked["emailAddresses"] = EntryValues(person, "emailAddresses", {"value"});
  picked["phoneNumbers"] = EntryValues(person, "phoneNumbers", {"value"});
  return picked.dump();
}

std::string DriveFingerprint(std::string_view name, bool is_folder) {
  return std::string(is_folder ? "folder:" : "file:") + std::string(name);
}

}  // namespace restore
