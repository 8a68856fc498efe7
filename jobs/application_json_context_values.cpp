#include "jobs/application_json_context_values.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "docdb/document/base64.h"
#include "docdb/document/platform_errors.h"

namespace jobs {
namespace {

using docdb::DateTime;

[[noreturn]] void ThrowJsonMismatch(const JsonNode& node, std::string_view what) {
  throw JsonReadException("Expected " + std::string(what) + ", found " + node.KindText() + ".",
                          "$");
}

// ---- date-times ----

enum class IsoZone { None, Utc, Offset };

struct IsoDateTimeText {
  int64_t clock_ticks = 0;
  IsoZone zone = IsoZone::None;
  int offset_minutes = 0;
};

class IsoCursor {
 public:
  explicit IsoCursor(std::string_view text) : text_(text) {}
  bool Digits(size_t count, int& value) {
    if (pos_ + count > text_.size())
      return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9')
        return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return true;
  }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return pos_ == text_.size(); }
  // Up to 16 fraction digits; the first 7 are the ticks, the rest are cut off.
  bool Fraction(int64_t& ticks) {
    size_t start = pos_;
    ticks = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (pos_ - start < 7)
        ticks = ticks * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    size_t count = pos_ - start;
    for (size_t i = count; i < 7; ++i)
      ticks *= 10;
    return count >= 1 && count <= 16;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// yyyy-MM-dd, optionally followed by THH:mm, :ss and a fraction, then Z or +hh:mm / -hh:mm.
std::optional<IsoDateTimeText> ParseIsoDateTimeText(std::string_view text) {
  IsoCursor in(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t fraction = 0;
  if (!in.Digits(4, year) || !in.Take('-') || !in.Digits(2, month) || !in.Take('-') ||
      !in.Digits(2, day)) {
    return std::nullopt;
  }
  IsoDateTimeText result;
  if (in.Take('T')) {
    if (!in.Digits(2, hour) || !in.Take(':') || !in.Digits(2, minute))
      return std::nullopt;
    if (in.Take(':')) {
      if (!in.Digits(2, second))
        return std::nullopt;
      if (in.Take('.') && !in.Fraction(fraction))
        return std::nullopt;
    }
    if (in.Take('Z')) {
      result.zone = IsoZone::Utc;
    } else if (bool plus = in.Take('+'); plus || in.Take('-')) {
      int offset_hours = 0, offset_minutes = 0;
      if (!in.Digits(2, offset_hours) || !in.Take(':') || !in.Digits(2, offset_minutes) ||
          offset_hours > 14 || offset_minutes > 59) {
        return std::nullopt;
      }
      result.zone = IsoZone::Offset;
      result.offset_minutes = (plus ? 1 : -1) * (offset_hours * 60 + offset_minutes);
    }
  }
  if (!in.AtEnd() || month < 1 || month > 12 || year < 1 || day < 1 ||
      day > DateTime::DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  result.clock_ticks = DateTime(year, month, day, hour, minute, second).Ticks() + fraction;
  return result;
}

IsoDateTimeText ReadIsoDateTimeText(const JsonNode& node, std::string_view what) {
  if (node.type != JsonNode::Type::String)
    ThrowJsonMismatch(node, what);
  std::optional<IsoDateTimeText> parsed = ParseIsoDateTimeText(node.text);
  if (!parsed) {
    throw JsonReadException("The text '" + node.text + "' is not an ISO 8601 date-time.", "$");
  }
  return *parsed;
}

// Clamped to the range, as every date-time conversion clamps: the smallest local time written
// with a positive offset reads back as the smallest time.
int64_t UtcTicksOf(const IsoDateTimeText& parsed) {
  int64_t utc = parsed.clock_ticks - parsed.offset_minutes * DateTime::kTicksPerMinute;
  return utc < 0 ? 0 : utc > DateTime::kMaxTicks ? DateTime::kMaxTicks : utc;
}

void AppendIsoClock(const DateTime& clock, std::string& out) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", clock.Year(), clock.Month(),
                clock.Day(), clock.Hour(), clock.Minute(), clock.Second());
  out += text;
  if (int64_t fraction = clock.Ticks() % DateTime::kTicksPerSecond; fraction != 0) {
    std::snprintf(text, sizeof text, ".%07lld", static_cast<long long>(fraction));
    std::string digits = text;
    digits.erase(digits.find_last_not_of('0') + 1);
    out += digits;
  }
}

void AppendIsoOffset(int offset_minutes, std::string& out) {
  int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  out += text;
}

}  // namespace

int64_t ReadJsonInteger(const JsonNode& node, int64_t min, int64_t max, std::string_view what) {
  bool fits = false;
  int64_t value = 0;
  if (node.type == JsonNode::Type::Integer) {
    value = node.integer;
    fits = value >= min && value <= max;
  } else if (node.type == JsonNode::Type::Unsigned) {
    fits = node.unsigned_value <= static_cast<uint64_t>(max);
    value = static_cast<int64_t>(node.unsigned_value);
  } else if (node.type != JsonNode::Type::Float) {
    ThrowJsonMismatch(node, what);
  }
  if (!fits) {
    throw JsonReadException(
        "The number " + node.NumberText() + " is not " + std::string(what) + ".", "$");
  }
  return value;
}

bool JsonValueCodec<bool>::Read(const JsonNode& node) {
  if (node.type != JsonNode::Type::Boolean)
    ThrowJsonMismatch(node, "true or false");
  return node.boolean;
}

int32_t JsonValueCodec<int32_t>::Read(const JsonNode& node) {
  return static_cast<int32_t>(ReadJsonInteger(node, std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max(),
                                              "a 32-bit integer"));
}

int64_t JsonValueCodec<int64_t>::Read(const JsonNode& node) {
  return ReadJsonInteger(node, std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<int64_t>::max(), "a 64-bit integer");
}

void JsonValueCodec<host::ExactDecimal>::Write(const host::ExactDecimal& value, JsonWriter& out) {
  out.NumberText(value.ToString());
}

host::ExactDecimal JsonValueCodec<host::ExactDecimal>::Read(const JsonNode& node) {
  if (!node.IsNumber())
    ThrowJsonMismatch(node, "a decimal number");
  std::optional<host::ExactDecimal> value = host::ExactDecimal::Parse(node.NumberText());
  if (!value)
    throw JsonReadException("The number " + node.NumberText() + " is not a decimal.", "$");
  return *value;
}

std::string JsonValueCodec<std::string>::Read(const JsonNode& node) {
  if (node.type != JsonNode::Type::String)
    ThrowJsonMismatch(node, "a string");
  return node.text;
}

void JsonValueCodec<std::vector<uint8_t>>::Write(const std::vector<uint8_t>& value,
                                                 JsonWriter& out) {
  out.String(docdb::Base64::Encode(value));
}

std::vector<uint8_t> JsonValueCodec<std::vector<uint8_t>>::Read(const JsonNode& node) {
  if (node.type != JsonNode::Type::String)
    ThrowJsonMismatch(node, "base64 text");
  constexpr const char* kNotBase64 = "The text is not base64.";
  std::vector<uint8_t> bytes;
  try {
    bytes = docdb::Base64::Decode(node.text);
  } catch (const docdb::FormatException&) {
    throw JsonReadException(kNotBase64, "$");
  }
  // Only the one text that writes these bytes reads: no white space, no stray low bits.
  if (docdb::Base64::Encode(bytes) != node.text)
    throw JsonReadException(kNotBase64, "$");
  return bytes;
}

void JsonValueCodec<DateTime>::Write(const DateTime& value, JsonWriter& out) {
  std::string text;
  AppendIsoClock(value, text);
  if (value.Kind() == docdb::DateTimeKind::Utc) {
    text += 'Z';
  } else if (value.Kind() == docdb::DateTimeKind::Local) {
    AppendIsoOffset(static_cast<int>(DateTime::LocalOffsetTicksAtLocal(value.Ticks()) /
                                     DateTime::kTicksPerMinute),
                    text);
  }
  out.String(text);
}

DateTime JsonValueCodec<DateTime>::Read(const JsonNode& node) {
  IsoDateTimeText parsed = ReadIsoDateTimeText(node, "a date-time");
  switch (parsed.zone) {
    case IsoZone::None:
      return DateTime(parsed.clock_ticks, docdb::DateTimeKind::Unspecified);
    case IsoZone::Utc:
      return DateTime(parsed.clock_ticks, docdb::DateTimeKind::Utc);
    case IsoZone::Offset:
      break;
  }
  return DateTime(UtcTicksOf(parsed), docdb::DateTimeKind::Utc).ToLocalTime();
}

void JsonValueCodec<docdb::DateTimeOffset>::Write(const docdb::DateTimeOffset& value,
                                                  JsonWriter& out) {
  std::string text;
  AppendIsoClock(value.clock, text);
  AppendIsoOffset(value.offset_minutes, text);
  out.String(text);
}

docdb::DateTimeOffset JsonValueCodec<docdb::DateTimeOffset>::Read(const JsonNode& node) {
  IsoDateTimeText parsed = ReadIsoDateTimeText(node, "a date-time with offset");
  if (parsed.zone == IsoZone::None) {
    parsed.offset_minutes = static_cast<int>(DateTime::LocalOffsetTicksAtLocal(parsed.clock_ticks) /
                                             DateTime::kTicksPerMinute);
  }
  return docdb::DateTimeOffset{DateTime(parsed.clock_ticks),
                               static_cast<int16_t>(parsed.offset_minutes)};
}

}  // namespace jobs
