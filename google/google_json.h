#pragma once
// Google resources between the wire and the records: answers are read with the records'
// bounded reader and the shared Google resource JSON options (names matched without regard to
// case, numbers accepted as strings); bodies sent to Google are written with the same options,
// except that the entity tag goes out under Google's own name "etag".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/google_backup_json.h"
#include "records/json_element.h"
#include "records/json_reader.h"
#include "records/json_serializer.h"

namespace google {

class GoogleJson {
 public:
  static records::JsonElement Parse(std::string_view text) {
    return records::JsonReader::Parse(text);
  }

  template <class T>
  static T Read(records::JsonElement value) {
    if (value.is_null())
      return T{};
    auto out = records::JsonSerializer::DeserializeElement<T>(
        std::move(value), records::GoogleBackupJson::GetTypeInfo<T>());
    return out ? std::move(*out) : T{};
  }

  template <class T>
  static T ReadText(std::string_view text) {
    return Read<T>(Parse(text));
  }

  // The records of an answer's list member; an absent member gives nothing.
  template <class T>
  static void AppendList(records::JsonElement& answer, const char* member, std::vector<T>& out) {
    auto it = answer.find(member);
    if (it == answer.end() || !it->is_array())
      return;
    for (auto& item : *it)
      out.push_back(Read<T>(std::move(item)));
  }

  template <class T>
  static std::string Write(const T& value) {
    return ForWire(
        records::JsonSerializer::Serialize(value, records::GoogleBackupJson::GetTypeInfo<T>()));
  }

  // Renames "eTag" members to "etag" at every depth of the writer's JSON text; the rest of the
  // text stays as written.
  static std::string ForWire(std::string stored_text);

  // A string member of an answer, or empty.
  static std::string String(const records::JsonElement& object, const char* member);
  // Members of a given JSON type, none when absent or of another type.
  static std::optional<std::string> OptString(const records::JsonElement& object,
                                              const char* member);
  static std::optional<bool> OptBool(const records::JsonElement& object, const char* member);
  static std::optional<int32_t> OptInt32(const records::JsonElement& object, const char* member);
  static std::optional<std::vector<std::string>> OptStrings(const records::JsonElement& object,
                                                            const char* member);
};

}  // namespace google
