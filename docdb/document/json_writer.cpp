#include "docdb/document/json_writer.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include "docdb/document/base64.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/utf8.h"

namespace docdb {
namespace {

// Letters (but not modifier letters), numbers, space separators, punctuation and symbols are
// written as they are; every other unit is escaped.
bool WrittenAsIs(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_SPACE_SEPARATOR:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

void AppendEscape(std::string& out, uint32_t unit) {
  static const char* kHex = "0123456789abcdef";
  out += "\\u";
  out.push_back(kHex[(unit >> 12) & 15]);
  out.push_back(kHex[(unit >> 8) & 15]);
  out.push_back(kHex[(unit >> 4) & 15]);
  out.push_back(kHex[unit & 15]);
}

}  // namespace

void JsonWriter::WriteString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {  // printable ASCII
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    char32_t cp = Utf8::Next(text, pos);
    switch (cp) {
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (cp >= 0x10000) {  // two surrogates, each escaped
      AppendEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
      AppendEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || !WrittenAsIs(cp)) {
      AppendEscape(out, cp);
    } else {
      Utf8::Append(out, cp);
    }
  }
  out.push_back('"');
}

std::string JsonWriter::FormatDouble(double value) {
  bool negative = std::signbit(value);
  value = std::fabs(value);
  if (value == 0)
    return negative ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific, 14);
  std::string_view text(buf, res.ptr - buf);
  size_t e = text.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (text[i] != '.')
      digits.push_back(text[i]);
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // digits d0 d1 ... with the point after position exponent + 1.
  int point = exponent + 1;
  std::string int_part, frac_part;
  if (point <= 0) {
    int_part = "0";
    frac_part = std::string(-point, '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    int_part = digits + std::string(point - digits.size(), '0');
  } else {
    int_part = digits.substr(0, point);
    frac_part = digits.substr(point);
  }
  if (frac_part.size() > 9) {
    bool round_up = frac_part[9] >= '5';  // away from zero, as the number formatter rounds
    frac_part.resize(9);
    if (round_up) {
      int i = 8;
      for (; i >= 0; --i) {
        if (frac_part[i] == '9') {
          frac_part[i] = '0';
        } else {
          ++frac_part[i];
          break;
        }
      }
      if (i < 0) {
        int k = static_cast<int>(int_part.size()) - 1;
        for (; k >= 0; --k) {
          if (int_part[k] == '9') {
            int_part[k] = '0';
          } else {
            ++int_part[k];
            break;
          }
        }
        if (k < 0)
          int_part.insert(0, "1");
      }
    }
  }
  while (frac_part.size() > 1 && frac_part.back() == '0')
    frac_part.pop_back();
  if (frac_part.empty())
    frac_part = "0";
  return (negative ? "-" : "") + int_part + "." + frac_part;
}

void JsonWriter::Serialize(const BsonValue& value) {
  level_ = 0;
  spacer_ = Pretty ? " " : "";
  WriteValue(value);
}

void JsonWriter::WriteValue(const BsonValue& value) {
  switch (value.Type()) {
    case BsonType::Null:
      out_ += "null";
      break;
    case BsonType::Array:
      WriteArray(value.AsArray());
      break;
    case BsonType::Document:
      WriteObject(value.AsDocument());
      break;
    case BsonType::Boolean:
      out_ += value.AsBoolean() ? "true" : "false";
      break;
    case BsonType::String:
      WriteString(out_, value.AsString());
      break;
    case BsonType::Int32:
      out_ += std::to_string(value.AsInt32());
      break;
    case BsonType::Double: {
      double d = value.AsDouble();
      out_ += std::isfinite(d) ? FormatDouble(d) : "null";
      break;
    }
    case BsonType::Binary:
      WriteExtended("$binary", Base64::Encode(value.AsBinary()));
      break;
    case BsonType::ObjectId:
      WriteExtended("$oid", value.AsObjectId().ToString());
      break;
    case BsonType::Guid:
      WriteExtended("$guid", value.AsGuid().ToString());
      break;
    case BsonType::DateTime: {
      std::string text = value.AsDateTime().ToUniversalTime().ToRoundTripString();
      WriteExtended("$date", text);
      break;
    }
    case BsonType::Int64:
      WriteExtended("$numberLong", std::to_string(value.AsInt64()));
      break;
    case BsonType::Decimal:
      WriteExtended("$numberDecimal", value.AsDecimal().ToString());
      break;
    case BsonType::MinValue:
      WriteExtended("$minValue", "1");
      break;
    case BsonType::MaxValue:
      WriteExtended("$maxValue", "1");
      break;
  }
}

void JsonWriter::WriteObject(const BsonDocument& document) {
  auto elements = document.GetElements();
  bool has_items = !elements.empty();
  WriteStartBlock('{', has_items);
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto& [name, value] = elements[i];
    WriteIndent();
    // Names are escaped like texts: a name read from stored data must not be able to end the
    // string early and change what a query text built from this output means.
    WriteString(out_, name);
    out_.push_back(':');
    if (Pretty) {
      out_.push_back(' ');
      if ((value->IsDocument() && value->AsDocument().Count() > 0) ||
          (value->IsArray() && value->AsArray().Count() > 0)) {
        WriteNewLine();
      }
    }
    WriteValue(*value);
    if (i + 1 < elements.size())
      out_.push_back(',');
    WriteNewLine();
  }
  WriteEndBlock('}', has_items);
}

void JsonWriter::WriteArray(const BsonArray& array) {
  const auto& items = array.Items();
  bool has_items = !items.empty();
  WriteStartBlock('[', has_items);
  for (size_t i = 0; i < items.size(); ++i) {
    const BsonValue& item = items[i];
    bool block = (item.IsDocument() && item.AsDocument().Count() > 0) ||
                 (item.IsArray() && item.AsArray().Count() > 0);
    if (Pretty && !block)
      WriteIndent();
    WriteValue(item);
    if (i + 1 < items.size())
      out_.push_back(',');
    WriteNewLine();
  }
  WriteEndBlock(']', has_items);
}

void JsonWriter::WriteExtended(const char* name, const std::string& text) {
  out_ += "{\"";
  out_ += name;
  out_ += "\":";
  out_ += spacer_;
  out_.push_back('"');
  out_ += text;
  out_ += "\"}";
}

void JsonWriter::WriteStartBlock(char brace, bool has_items) {
  if (has_items) {
    WriteIndent();
    out_.push_back(brace);
    WriteNewLine();
    ++level_;
  } else {
    out_.push_back(brace);
  }
}

void JsonWriter::WriteEndBlock(char brace, bool has_items) {
  if (has_items) {
    --level_;
    WriteIndent();
  }
  out_.push_back(brace);
}

void JsonWriter::WriteIndent() {
  if (Pretty)
    out_.append(static_cast<size_t>(level_ * Indent), ' ');
}

void JsonWriter::WriteNewLine() {
  if (Pretty)
    out_.push_back('\n');
}

}  // namespace docdb
