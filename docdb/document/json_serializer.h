#pragma once
// The extended JSON text of one value, and one value from such a text.
#include <string>
#include <string_view>

#include "docdb/document/bson_value.h"

namespace docdb {

struct JsonSerializer {
  static std::string Serialize(const BsonValue& value, bool indent = false);
  // Appends to buffer.
  static void Serialize(const BsonValue& value, std::string& buffer, bool indent);
  // The value the text holds (Null for an empty text); text after the value is ignored.
  // Syntax errors: ZoltException 203; numbers, dates, ids, Base64: their parsers' errors.
  static BsonValue Deserialize(std::string_view json);
};

}  // namespace docdb
