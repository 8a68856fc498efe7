#include "records/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "records/json_error.h"

namespace records {
namespace {

// The characters written as they are; a table, since a stored message's raw text is read
// through it byte by byte.
constexpr std::array<bool, 256> MakePlainJsonChars() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c <= 0x7E; ++c)
    plain[c] = true;
  for (unsigned char c : {'"', '&', '\'', '+', '<', '>', '`', '\\'})
    plain[c] = false;
  return plain;
}
constexpr std::array<bool, 256> kPlainJsonChars = MakePlainJsonChars();

bool IsPlainJsonChar(char c) {
  return kPlainJsonChars[static_cast<unsigned char>(c)];
}

// Whether none of the 16 bytes at `p` needs an escape, all compared at once (the compiler's
// vector types: SIMD where the target has it).
bool AllPlainJsonChars16(const char* p) {
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  auto escaped = (v < 0x20) | (v > 0x7E) | (v == '"') | (v == '&') | (v == '\'') | (v == '+') |
                 (v == '<') | (v == '>') | (v == '`') | (v == '\\');
  uint64_t halves[2];
  std::memcpy(halves, &escaped, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

constexpr char kHex[] = "0123456789ABCDEF";

void AppendUnicodeEscape(uint32_t unit, std::string& out) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// Decodes one UTF-8 sequence at `pos`; returns the code point, or none (and consumes one byte)
// when the bytes there are not a valid, shortest-form sequence.
bool DecodeUtf8(std::string_view text, std::size_t& pos, uint32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  int length;
  uint32_t min;
  if (lead < 0x80) {
    code_point = lead;
    ++pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return false;
  }
  if (pos + length > text.size()) {
    ++pos;
    return false;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    ++pos;
    return false;
  }
  pos += length;
  return true;
}

template <class T>
void AppendNumber(T value, std::string& out) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

template <class T>
void AppendFloating(T value, std::string& out) {
  if (!std::isfinite(value))
    throw JsonError("a number that is NaN or infinite cannot be written");
  // "-0" would read back as the integer 0; keep the sign of zero.
  if (value == 0 && std::signbit(value)) {
    out += "-0.0";
    return;
  }
  AppendNumber(value, out);
}

}  // namespace

void JsonWriter::EncodeString(std::string_view utf8, std::string& out) {
  out.reserve(out.size() + utf8.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // Runs of characters that need no escape go in whole: a message's raw text is one such run.
    const std::size_t run = pos;
    while (pos + 16 <= utf8.size() && AllPlainJsonChars16(utf8.data() + pos))
      pos += 16;
    while (pos < utf8.size() && IsPlainJsonChar(utf8[pos]))
      ++pos;
    out.append(utf8, run, pos - run);
    if (pos == utf8.size())
      break;
    const char c = utf8[pos];
    switch (c) {
      case '\\':
        out += "\\\\";
        ++pos;
        continue;
      case '\b':
        out += "\\b";
        ++pos;
        continue;
      case '\t':
        out += "\\t";
        ++pos;
        continue;
      case '\n':
        out += "\\n";
        ++pos;
        continue;
      case '\f':
        out += "\\f";
        ++pos;
        continue;
      case '\r':
        out += "\\r";
        ++pos;
        continue;
      default:
        break;
    }
    uint32_t code_point;
    if (!DecodeUtf8(utf8, pos, code_point))
      code_point = 0xFFFD;
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      AppendUnicodeEscape(0xD800 + (code_point >> 10), out);
      AppendUnicodeEscape(0xDC00 + (code_point & 0x3FF), out);
    } else {
      AppendUnicodeEscape(code_point, out);
    }
  }
  out += '"';
}

std::string JsonWriter::EncodeString(std::string_view utf8) {
  std::string out;
  EncodeString(utf8, out);
  return out;
}

void JsonWriter::BeforeValue() {
  if (needs_comma_)
    out_ += ',';
  needs_comma_ = true;
}

void JsonWriter::Open(char bracket) {
  if (depth_ >= kMaxDepth) {
    throw JsonError("nesting deeper than " + std::to_string(kMaxDepth) +
                    " levels cannot be written");
  }
  BeforeValue();
  out_ += bracket;
  ++depth_;
  needs_comma_ = false;
}

void JsonWriter::Close(char bracket) {
  out_ += bracket;
  --depth_;
  needs_comma_ = true;
}

void JsonWriter::BeginObject() {
  Open('{');
}
void JsonWriter::EndObject() {
  Close('}');
}
void JsonWriter::BeginArray() {
  Open('[');
}
void JsonWriter::EndArray() {
  Close(']');
}

void JsonWriter::WriteEncodedPropertyName(std::string_view encoded_name_and_colon) {
  if (needs_comma_)
    out_ += ',';
  out_ += encoded_name_and_colon;
  needs_comma_ = false;
}

void JsonWriter::WritePropertyName(std::string_view name) {
  if (needs_comma_)
    out_ += ',';
  EncodeString(name, out_);
  out_ += ':';
  needs_comma_ = false;
}

void JsonWriter::WriteNull() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::WriteBool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::WriteInt(int64_t value) {
  BeforeValue();
  AppendNumber(value, out_);
}

void JsonWriter::WriteUInt(uint64_t value) {
  BeforeValue();
  AppendNumber(value, out_);
}

void JsonWriter::WriteDouble(double value) {
  BeforeValue();
  AppendFloating(value, out_);
}

void JsonWriter::WriteFloat(float value) {
  BeforeValue();
  AppendFloating(value, out_);
}

void JsonWriter::WriteString(std::string_view utf8) {
  BeforeValue();
  EncodeString(utf8, out_);
}

void JsonWriter::WriteElement(const JsonElement& element) {
  switch (element.type()) {
    case JsonElement::value_t::object:
      BeginObject();
      for (const auto& [key, value] : element.get_ref<const JsonElement::object_t&>()) {
        WritePropertyName(key);
        WriteElement(value);
      }
      EndObject();
      return;
    case JsonElement::value_t::array:
      BeginArray();
      for (const auto& value : element.get_ref<const JsonElement::array_t&>())
        WriteElement(value);
      EndArray();
      return;
    case JsonElement::value_t::string:
      WriteString(element.get_ref<const std::string&>());
      return;
    case JsonElement::value_t::boolean:
      WriteBool(element.get<bool>());
      return;
    case JsonElement::value_t::number_integer:
      WriteInt(element.get<int64_t>());
      return;
    case JsonElement::value_t::number_unsigned:
      WriteUInt(element.get<uint64_t>());
      return;
    case JsonElement::value_t::number_float:
      WriteDouble(element.get<double>());
      return;
    case JsonElement::value_t::null:
      WriteNull();
      return;
    case JsonElement::value_t::binary:
    case JsonElement::value_t::discarded:
      break;
  }
  throw JsonError("a binary or discarded value cannot be written as JSON");
}

}  // namespace records
