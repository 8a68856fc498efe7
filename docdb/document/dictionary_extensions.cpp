/*
 * Splits connection string text into key=value pairs and converts single texts to Booleans,
 * integers and byte sizes. Parse walks the text once; its three lambdas share and advance one
 * position, and each pair goes to the store callback before the next is read. Conversion happens
 * at lookup, not while parsing. ToBool, ToInt64 and ToInt32 report bad text through InvalidValue,
 * which names the key, while ParseFileSize answers 0 for text outside its grammar.
 */
#include "docdb/document/dictionary_extensions.h"

#include <unicode/uchar.h>

#include <charconv>
#include <limits>

#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

bool IsUnicodeSpace(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Trims white space of every kind.
std::string TrimAll(std::string_view text) {
  size_t start = 0, end = text.size();
  while (start < end) {
    size_t pos = start;
    if (!IsUnicodeSpace(Utf8::Next(text, pos)))
      break;
    start = pos;
  }
  while (end > start) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character,
    // so that it is decoded whole.
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
      --begin;
    size_t pos = begin;
    if (!IsUnicodeSpace(Utf8::Next(text, pos)))
      break;
    end = begin;
  }
  return std::string(text.substr(start, end - start));
}

// Being noreturn lets ToBool end with this call and no return statement.
[[noreturn]] void InvalidValue(std::string_view key) {
  throw ZoltException(0, "Invalid connection string value type for `" + std::string(key) + "`");
}

}  // namespace

void DictionaryExtensions::Parse(std::string_view s,
                                 const std::function<void(std::string, std::string)>& store) {
  size_t position = 0;
  auto eat_whitespace = [&] {
    while (position < s.size() &&
           (s[position] == ' ' || s[position] == '\t' || s[position] == '\f'))
      ++position;
  };
  // Takes everything up to "=", or the rest of the text if there is none; read_value then finds
  // nothing left and throws.
  auto read_key = [&] {
    std::string key;
    while (position < s.size()) {
      char c = s[position++];
      if (c == '=')
        break;
      key.push_back(c);
    }
    return TrimAll(key);
  };
  auto read_value = [&] {
    if (position >= s.size())
      throw IndexOutOfRangeException();
    // A quote counts only as the first character of the value. eat_whitespace does not skip line
    // breaks, so a quote after one is ordinary text.
    char quote = (s[position] == '"' || s[position] == '\'') ? s[position] : 0;
    if (quote != 0)
      ++position;
    std::string value;
    while (position < s.size()) {
      char c = s[position];
      if (quote == 0 && c == ';') {
        ++position;
        return TrimAll(value);
      }
      if (quote != 0 && c == quote) {
        if (!value.empty() && s[position - 1] == '\\') {
          value.back() = c;  // an escaped quote: the backslash gives way to it
          ++position;
          continue;
        }
        ++position;
        // Consumes the separator, so the next key does not begin with ";". The quoted value is
        // returned untrimmed, keeping its inner blanks.
        eat_whitespace();
        if (position < s.size() && s[position] == ';')
          ++position;
        return value;
      }
      value.push_back(c);
      ++position;
    }
    // The text ended without ";" or without the closing quote; what was read is the value.
    return TrimAll(value);
  };
  while (position < s.size()) {
    eat_whitespace();
    std::string key = read_key();
    eat_whitespace();
    std::string value = read_value();
    store(std::move(key), std::move(value));
  }
}

// Returns a view into the caller's text, valid only as long as that text.
std::string_view DictionaryExtensions::Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool DictionaryExtensions::EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return Utf8::ToUpper(a) == Utf8::ToUpper(b);
}

bool DictionaryExtensions::ToBool(std::string_view key, std::string_view text) {
  std::string_view trimmed = Trim(text);
  if (EqualsIgnoreCase(trimmed, "true"))
    return true;
  if (EqualsIgnoreCase(trimmed, "false"))
    return false;
  InvalidValue(key);
}

int64_t DictionaryExtensions::ToInt64(std::string_view key, std::string_view text) {
  std::string_view trimmed = Trim(text);
  // from_chars accepts no plus sign.
  if (!trimmed.empty() && trimmed.front() == '+')
    trimmed.remove_prefix(1);
  int64_t value = 0;
  auto res = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // The whole text must be consumed, so "12x" fails, as does a number beyond Int64.
  if (trimmed.empty() || res.ec != std::errc() || res.ptr != trimmed.data() + trimmed.size())
    InvalidValue(key);
  return value;
}

int32_t DictionaryExtensions::ToInt32(std::string_view key, std::string_view text) {
  int64_t value = ToInt64(key, text);
  if (value < INT32_MIN || value > INT32_MAX)
    InvalidValue(key);
  return static_cast<int32_t>(value);
}

int64_t DictionaryExtensions::ParseFileSize(std::string_view text) {
  // ^(\d+)\s*([tgmk])?(b|byte|bytes)?$ ignoring case; \d takes any Unicode decimal digit.
  size_t pos = 0;
  std::string digits;
  bool ascii = true;
  while (pos < text.size()) {
    size_t next = pos;
    char32_t c = Utf8::Next(text, next);
    if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER)
      break;
    ascii &= c < 0x80;
    digits.append(text.substr(pos, next - pos));
    pos = next;
  }
  if (digits.empty())
    return 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!IsUnicodeSpace(Utf8::Next(text, next)))
      break;
    pos = next;
  }
  // No trimming at the end: "5 " is 5, but "5 k " is outside the grammar and gives 0.
  std::string rest = Utf8::ToLower(text.substr(pos));
  int shift = 0;
  if (!rest.empty() && (rest[0] == 't' || rest[0] == 'g' || rest[0] == 'm' || rest[0] == 'k')) {
    // The unit is taken off only if a valid ending follows; otherwise rest stays unmatched and the
    // result is 0. "10 MB" leaves "b" with shift 20, giving 10485760.
    std::string after = rest.substr(1);
    if (after.empty() || after == "b" || after == "byte" || after == "bytes") {
      shift = rest[0] == 't' ? 40 : rest[0] == 'g' ? 30 : rest[0] == 'm' ? 20 : 10;
      rest = after;
    }
  }
  if (!(rest.empty() || rest == "b" || rest == "byte" || rest == "bytes"))
    return 0;
  // Checked after the grammar, so non-ASCII digits fail only in a text that otherwise matches.
  if (!ascii)
    throw FormatException("The input string '" + digits + "' was not in a correct format.");
  int64_t value = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // On a range error from_chars leaves value at 0, so ec must be tested too. Comparing with the
  // shifted maximum avoids overflow: 8388607t passes, 8388608t would be 2^63 and throws.
  if (res.ec == std::errc::result_out_of_range ||
      value > (std::numeric_limits<int64_t>::max() >> shift)) {
    throw OverflowException("Value was either too large or too small for an Int64.");
  }
  return value << shift;
}

}  // namespace docdb
