#include "jobs/application_json_context_writer.h"

#include <string>

namespace jobs {
namespace {

// Length of the UTF-8 sequence at text[i], or 0 when it is not a well-formed one (overlong
// forms, surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || i + length > text.size())
    return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
  }
  if (length == 2 && lead < 0xC2)
    return 0;
  if (length == 3) {
    unsigned char second = byte(i + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0))
      return 0;
  }
  if (length == 4) {
    unsigned char second = byte(i + 1);
    if ((lead == 0xF0 && second < 0x90) || lead > 0xF4 || (lead == 0xF4 && second >= 0x90))
      return 0;
  }
  return length;
}

}  // namespace

void JsonWriter::BeforeValue() {
  if (after_name_) {
    after_name_ = false;
    return;
  }
  if (!container_has_items_.empty()) {
    if (container_has_items_.back())
      out_ += ',';
    container_has_items_.back() = true;
  }
}

void JsonWriter::StartObject() {
  BeforeValue();
  out_ += '{';
  container_has_items_.push_back(false);
}

void JsonWriter::EndObject() {
  out_ += '}';
  container_has_items_.pop_back();
}

void JsonWriter::StartArray() {
  BeforeValue();
  out_ += '[';
  container_has_items_.push_back(false);
}

void JsonWriter::EndArray() {
  out_ += ']';
  container_has_items_.pop_back();
}

void JsonWriter::Name(std::string_view name) {
  BeforeValue();
  Quoted(name);
  out_ += ':';
  after_name_ = true;
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::UInt(uint64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::NumberText(std::string_view number) {
  BeforeValue();
  out_ += number;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  Quoted(value);
}

void JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  out_ += json;
}

void JsonWriter::Quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
        } else if (c < 0x80) {
          out_ += static_cast<char>(c);
        } else if (size_t length = Utf8SequenceLength(text, i); length > 0) {
          out_.append(text.substr(i, length));
          i += length;
          continue;
        } else {
          out_ += "\\ufffd";
        }
    }
    ++i;
  }
  out_ += '"';
}

}  // namespace jobs
