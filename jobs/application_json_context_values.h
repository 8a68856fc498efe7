#pragma once
// The value forms of the application JSON dialect: numbers only from JSON numbers, integers
// within their width, ISO 8601 date-times, base64 byte arrays, JSON elements as they are. Each
// Read takes one JSON value and throws JsonReadException (at path "$") when it does not fit;
// JSON null reaches a Read only for types without a null (and is refused there), except for
// JsonElement, which captures it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docdb/document/date_time.h"
#include "docdb/document/interpreter_value.h"
#include "host/exact_decimal.h"
#include "jobs/application_json_context_element.h"
#include "jobs/application_json_context_node.h"
#include "jobs/application_json_context_writer.h"

namespace jobs {

// A whole JSON number in min..max; `what` names the expected value in the error ("a 32-bit
// integer").
int64_t ReadJsonInteger(const JsonNode& node, int64_t min, int64_t max, std::string_view what);

template <typename T>
struct JsonValueCodec;  // one per value type of the registry

// kNullable: whether JSON null stands for "no value" of this type (an empty optional).
template <>
struct JsonValueCodec<bool> {
  static constexpr bool kNullable = false;
  static void Write(bool value, JsonWriter& out) { out.Bool(value); }
  static bool Read(const JsonNode& node);
};

template <>
struct JsonValueCodec<int32_t> {
  static constexpr bool kNullable = false;
  static void Write(int32_t value, JsonWriter& out) { out.Int(value); }
  static int32_t Read(const JsonNode& node);
};

template <>
struct JsonValueCodec<int64_t> {
  static constexpr bool kNullable = false;
  static void Write(int64_t value, JsonWriter& out) { out.Int(value); }
  static int64_t Read(const JsonNode& node);
};

// Written with the digits and scale it holds.
template <>
struct JsonValueCodec<host::ExactDecimal> {
  static constexpr bool kNullable = false;
  static void Write(const host::ExactDecimal& value, JsonWriter& out);
  static host::ExactDecimal Read(const JsonNode& node);
};

template <>
struct JsonValueCodec<std::string> {
  static constexpr bool kNullable = true;
  static void Write(const std::string& value, JsonWriter& out) { out.String(value); }
  static std::string Read(const JsonNode& node);
};

// Base64 text with padding.
template <>
struct JsonValueCodec<std::vector<uint8_t>> {
  static constexpr bool kNullable = true;
  static void Write(const std::vector<uint8_t>& value, JsonWriter& out);
  static std::vector<uint8_t> Read(const JsonNode& node);
};

// "2024-07-01T10:00:00.5+08:00": local times with their offset, UTC ones with Z, unspecified
// ones bare. Reading: Z gives UTC, an offset gives the local time of that instant, no zone an
// unspecified time.
template <>
struct JsonValueCodec<docdb::DateTime> {
  static constexpr bool kNullable = false;
  static void Write(const docdb::DateTime& value, JsonWriter& out);
  static docdb::DateTime Read(const JsonNode& node);
};

// The clock reading and its offset ("+00:00" for UTC). Reading: Z is offset 0; text without a
// zone takes the local offset of that reading.
template <>
struct JsonValueCodec<docdb::DateTimeOffset> {
  static constexpr bool kNullable = false;
  static void Write(const docdb::DateTimeOffset& value, JsonWriter& out);
  static docdb::DateTimeOffset Read(const JsonNode& node);
};

template <>
struct JsonValueCodec<JsonElement> {
  static constexpr bool kNullable = false;
  static void Write(const JsonElement& value, JsonWriter& out) { out.Raw(value.Json); }
  static JsonElement Read(const JsonNode& node) { return JsonElement{node.ToJson()}; }
};

}  // namespace jobs
