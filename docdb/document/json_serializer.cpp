/*
 * Creates a new JsonWriter or JsonReader for each conversion, so no state is kept between calls.
 */
#include "docdb/document/json_serializer.h"

#include "docdb/document/json_reader.h"
#include "docdb/document/json_writer.h"

namespace docdb {

std::string JsonSerializer::Serialize(const BsonValue& value, bool indent) {
  std::string out;
  Serialize(value, out, indent);
  return out;
}

void JsonSerializer::Serialize(const BsonValue& value, std::string& buffer, bool indent) {
  JsonWriter writer(buffer);
  // Pretty must be set before Serialize, which derives the spacing from it.
  writer.Pretty = indent;
  writer.Serialize(value);
}

BsonValue JsonSerializer::Deserialize(std::string_view json) {
  JsonReader reader{std::string(json)};
  return reader.Deserialize();
}

}  // namespace docdb
