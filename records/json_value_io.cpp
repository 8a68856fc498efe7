#include "records/json_value_io.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "records/json_error.h"
#include "records/json_writer.h"

namespace records::json_values {
namespace {

[[noreturn]] void WrongKind(const char* expected, const JsonElement& json) {
  throw JsonError(std::string("expected ") + expected + ", found " +
                  (json.is_number()   ? "a number"
                   : json.is_string() ? "a string"
                                      : std::string(json.type_name())));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Drops a leading '+', which from_chars does not take; a sign after it is no number.
bool StripPlus(std::string_view& text) {
  if (text.empty() || text[0] != '+')
    return true;
  text.remove_prefix(1);
  return !text.empty() && text[0] != '-';
}

// An integer written in decimal digits with an optional sign, nothing else.
template <class T>
std::optional<T> ParseInteger(std::string_view text) {
  if (!StripPlus(text) || text.empty() || !(text[0] == '-' || IsDigit(text[0]))) {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// A finite decimal number (digits, fraction, exponent); "NaN", "Infinity" and hex are refused.
template <class T>
std::optional<T> ParseFloating(std::string_view text) {
  if (!StripPlus(text))
    return std::nullopt;
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '-')
    digits.remove_prefix(1);
  if (digits.empty() || !(digits[0] == '.' || IsDigit(digits[0])))
    return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

template <class T>
T ReadInteger(const JsonElement& json, const char* expected) {
  using Limits = std::numeric_limits<T>;
  if (json.is_number_unsigned()) {
    const uint64_t value = json.get<uint64_t>();
    if (value <= static_cast<uint64_t>(Limits::max()))
      return static_cast<T>(value);
  } else if (json.is_number_integer()) {
    const int64_t value = json.get<int64_t>();
    if constexpr (Limits::is_signed) {
      if (value >= static_cast<int64_t>(Limits::min()) &&
          value <= static_cast<int64_t>(Limits::max())) {
        return static_cast<T>(value);
      }
    }
  } else if (json.is_string()) {
    if (const auto value = ParseInteger<T>(json.get_ref<const std::string&>()))
      return *value;
    throw JsonError(std::string("the string does not hold ") + expected);
  } else if (!json.is_number()) {
    WrongKind(expected, json);
  }
  throw JsonError(std::string("the number is not ") + expected);
}

template <class T>
T ReadFloating(const JsonElement& json, const char* expected) {
  if (json.is_string()) {
    if (const auto value = ParseFloating<T>(json.get_ref<const std::string&>()))
      return *value;
    throw JsonError(std::string("the string does not hold ") + expected);
  }
  if (!json.is_number())
    WrongKind(expected, json);
  const T value = static_cast<T>(json.get<double>());
  if (!std::isfinite(value))
    throw JsonError(std::string("the number is not ") + expected);
  return value;
}

std::string& StringOf(JsonElement& json, const char* expected) {
  if (!json.is_string())
    WrongKind(expected, json);
  return json.get_ref<std::string&>();
}

DateTimeOffset ReadDateTimeOffset(JsonElement& json) {
  const std::string& text = StringOf(json, "a date-time string");
  const auto parsed = TryParseRfc3339(text);
  if (!parsed)
    throw JsonError("the string is not an RFC 3339 date-time");
  return *parsed;
}

}  // namespace

void Write(JsonWriter& writer, bool value) {
  writer.WriteBool(value);
}
void Write(JsonWriter& writer, int32_t value) {
  writer.WriteInt(value);
}
void Write(JsonWriter& writer, int64_t value) {
  writer.WriteInt(value);
}
void Write(JsonWriter& writer, uint64_t value) {
  writer.WriteUInt(value);
}
void Write(JsonWriter& writer, float value) {
  writer.WriteFloat(value);
}
void Write(JsonWriter& writer, double value) {
  writer.WriteDouble(value);
}
void Write(JsonWriter& writer, const std::string& value) {
  writer.WriteString(value);
}
void Write(JsonWriter& writer, const JsonElement& value) {
  writer.WriteElement(value);
}
void Write(JsonWriter& writer, const DateTime& value) {
  writer.WriteString(FormatRfc3339Utc(value));
}
void Write(JsonWriter& writer, const DateTimeOffset& value) {
  writer.WriteString(FormatRfc3339(value));
}
void Write(JsonWriter& writer, const std::optional<int64_t>& value) {
  if (value) {
    writer.WriteInt(*value);
  } else {
    writer.WriteNull();
  }
}

void Read(JsonElement& json, bool& value) {
  if (!json.is_boolean())
    WrongKind("true or false", json);
  value = json.get<bool>();
}
void Read(JsonElement& json, int32_t& value) {
  value = ReadInteger<int32_t>(json, "a 32-bit integer");
}
void Read(JsonElement& json, int64_t& value) {
  value = ReadInteger<int64_t>(json, "a 64-bit integer");
}
void Read(JsonElement& json, uint64_t& value) {
  value = ReadInteger<uint64_t>(json, "an unsigned 64-bit integer");
}
void Read(JsonElement& json, float& value) {
  value = ReadFloating<float>(json, "a single-precision number");
}
void Read(JsonElement& json, double& value) {
  value = ReadFloating<double>(json, "a double-precision number");
}
void Read(JsonElement& json, std::string& value) {
  value = std::move(StringOf(json, "a string"));
}
void Read(JsonElement& json, JsonElement& value) {
  value = std::move(json);
}
void Read(JsonElement& json, DateTime& value) {
  value = ReadDateTimeOffset(json).UtcDateTime;
}
void Read(JsonElement& json, DateTimeOffset& value) {
  value = ReadDateTimeOffset(json);
}
void Read(JsonElement& json, std::optional<int64_t>& value) {
  if (json.is_null()) {
    value.reset();
  } else {
    value = ReadInteger<int64_t>(json, "a 64-bit integer");
  }
}

}  // namespace records::json_values
