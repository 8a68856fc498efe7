#pragma once
// Writing and reading of the single values of the Google resource JSON. Numbers are written as
// JSON numbers and read from a JSON number or from a JSON string that holds one (not NaN or
// Infinity); booleans and strings only from their own JSON kinds. A value of the wrong kind or out
// of range fails with JsonError.
#include <cstdint>
#include <optional>
#include <string>

#include "records/date_time_offset.h"
#include "records/json_element.h"

namespace records {

class JsonWriter;

namespace json_values {

void Write(JsonWriter& writer, bool value);
void Write(JsonWriter& writer, int32_t value);
void Write(JsonWriter& writer, int64_t value);
void Write(JsonWriter& writer, uint64_t value);
void Write(JsonWriter& writer, float value);
void Write(JsonWriter& writer, double value);
void Write(JsonWriter& writer, const std::string& value);
void Write(JsonWriter& writer, const JsonElement& value);
void Write(JsonWriter& writer, const DateTime& value);
void Write(JsonWriter& writer, const DateTimeOffset& value);
void Write(JsonWriter& writer, const std::optional<int64_t>& value);

void Read(JsonElement& json, bool& value);
void Read(JsonElement& json, int32_t& value);
void Read(JsonElement& json, int64_t& value);
void Read(JsonElement& json, uint64_t& value);
void Read(JsonElement& json, float& value);
void Read(JsonElement& json, double& value);
void Read(JsonElement& json, std::string& value);
void Read(JsonElement& json, JsonElement& value);
void Read(JsonElement& json, DateTime& value);
void Read(JsonElement& json, DateTimeOffset& value);
void Read(JsonElement& json, std::optional<int64_t>& value);

}  // namespace json_values
}  // namespace records
