/*
 * Walks a BsonValue recursively and appends its JSON text to out_. Serialize resets the layout
 * state and calls WriteValue, which writes plain scalars directly, wraps kinds that JSON lacks
 * through WriteExtended, and sends containers to WriteObject and WriteArray, which call it back
 * for their contents. In pretty output a non-empty container indents its own opening brace in
 * WriteStartBlock, so the caller must leave the output at the start of a line.
 */
#include "docdb/document/json_writer.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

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

// Writes one 16-bit unit as four lowercase hex digits, 0x1F as 001f. Higher bits are dropped, so
// larger code points must be split first.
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
    // Next moves pos past the code point, so the continue statements below need no step of their
    // own.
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
      // For U+1F600 the offset is 0xF600: its upper bits give D83D and its low ten bits DE00.
      AppendEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
      AppendEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || !WrittenAsIs(cp)) {
      // A lone surrogate has no valid UTF-8 form, so it is escaped whatever its category.
      AppendEscape(out, cp);
    } else {
      Utf8::Append(out, cp);
    }
  }
  out.push_back('"');
}

// Writes plain decimal notation without an exponent, with one to nine fraction digits. The value
// must be finite, since the code relies on finding an exponent in the text; WriteValue writes null
// for the others. The sign is taken off first, so negative zero gives -0.0.
std::string JsonWriter::FormatDouble(double value) {
  bool negative = std::signbit(value);
  value = std::fabs(value);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific, 14);
  std::string_view text(buf, res.ptr - buf);
  size_t e = text.find('e');
  int exponent = 0;
  // std::from_chars does not accept a plus sign, so it is stepped over; a minus is left for it to
  // read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // The 15 significant digits placed on a fixed grid: one spare leading digit for a carry, the
  // integer digits, then nine fraction digits and the first digit beyond them for rounding.
  int int_digits = std::max(exponent + 1, 1);
  std::vector<char> grid(static_cast<size_t>(1 + int_digits + 10), '0');
  // For 1234.5 the exponent is 3 and the first digit goes to index 1; for 0.05 it is -2 and the 5
  // goes to index 3, the second fraction digit.
  int position = 1 + int_digits - 1 - exponent;  // where the first significant digit goes
  for (size_t i = 0; i < e; ++i) {
    if (text[i] == '.')
      continue;
    // Digits beyond the grid are skipped: 1e-20 would start at index 21 of a grid of 12 and comes
    // out as 0.0.
    if (value != 0 && position >= 0 && position < static_cast<int>(grid.size()))
      grid[position] = text[i];
    ++position;
  }
  // Half away from zero at the ninth fraction digit, as the number formatter rounds.
  if (grid.back() >= '5') {
    // The carry runs left through the nines: 999.9999999996 has a 6 in the rounding place, so the
    // spare digit becomes 1 and the result is 1000.0.
    for (int k = static_cast<int>(grid.size()) - 2; k >= 0; --k) {
      if (grid[k] == '9') {
        grid[k] = '0';
      } else {
        ++grid[k];
        break;
      }
    }
  }
  grid.pop_back();
  size_t first = grid[0] == '0' ? 1 : 0;
  size_t point = static_cast<size_t>(1 + int_digits);
  size_t last = grid.size();
  // One fraction digit is kept even when it is zero, so 5 is written as 5.0 and still looks like a
  // double.
  while (last > point + 1 && grid[last - 1] == '0')
    --last;
  std::string out;
  out.reserve(last - first + 2);
  if (negative)
    out.push_back('-');
  out.append(grid.data() + first, point - first);
  out.push_back('.');
  out.append(grid.data() + point, last - point);
  return out;
}

// Resetting level_ lets one writer serialize several values in turn. Pretty is read here for the
// spacing, so set it before the call.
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
      // JSON has no infinity or NaN, so these become null and read back as Null.
      out_ += std::isfinite(d) ? FormatDouble(d) : "null";
      break;
    }
    case BsonType::Binary: {
      auto bytes = value.AsBinaryView();
      WriteExtended("$binary", Base64::Encode(bytes.data(), bytes.size()));
      break;
    }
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
    // Wrapped because JsonReader turns a small plain integer into an Int32; the wrapper keeps the
    // kind.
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
      // A non-empty container starts on a line of its own below the name, while an empty one stays
      // beside it as {} or [].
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
    // A non-empty container indents itself in WriteStartBlock; indenting here too would double the
    // spaces.
    if (Pretty && !block)
      WriteIndent();
    WriteValue(item);
    if (i + 1 < items.size())
      out_.push_back(',');
    WriteNewLine();
  }
  WriteEndBlock(']', has_items);
}

// The text is not escaped, so callers must pass only text without quotes, backslashes or control
// characters, such as digits or Base64.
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
    // Raised after the brace is written, so the contents sit one step deeper than the brace.
    ++level_;
  } else {
    out_.push_back(brace);
  }
}

void JsonWriter::WriteEndBlock(char brace, bool has_items) {
  if (has_items) {
    // Lowered before indenting, so the closing brace lines up with the opening one.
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
