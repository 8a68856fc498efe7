#pragma once
// Typed writing and reading through a description of the Google resource JSON (obtained from
// GoogleBackupJson). Writing gives compact text; reading is bounded (JsonReader) and gives none
// for the text "null". Errors are JsonError; a description of another type is
// std::invalid_argument.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "records/json_element.h"
#include "records/json_reader.h"
#include "records/json_type_info.h"
#include "records/json_writer.h"

namespace records {

class JsonSerializer {
 public:
  template <class T>
  static std::string Serialize(const T& value, const JsonTypeInfo& info) {
    CheckType(info, typeid(T));
    std::string text;
    JsonWriter writer(text);
    info.Write(writer, &value);
    return text;
  }

  template <class T>
  static std::optional<T> Deserialize(std::string_view text, const JsonTypeInfo& info) {
    return DeserializeElement<T>(JsonReader::Parse(text), info);
  }

  // From a value parsed already (with JsonReader::Parse, for the bounds); its strings are moved
  // into the record.
  template <class T>
  static std::optional<T> DeserializeElement(JsonElement json, const JsonTypeInfo& info) {
    CheckType(info, typeid(T));
    if (json.is_null())
      return std::nullopt;
    T value{};
    info.Read(json, &value);
    return value;
  }

 private:
  static void CheckType(const JsonTypeInfo& info, const std::type_info& type) {
    if (info.Type() != type) {
      throw std::invalid_argument("the description of " + info.TypeName() +
                                  " cannot write or read another type");
    }
  }
};

}  // namespace records
