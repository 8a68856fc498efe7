/*
 * Transforms UTF-8 text for display. Both casing functions run through MapCodePoints, which
 * decodes one code point at a time, tracks word boundaries and re-encodes what the given mapping
 * returns; tag removal works on plain bytes instead.
 */
#include "web/api/display_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace web {
namespace {

// Decides by Unicode general category. Categories outside the list, such as spacing marks and
// letter-like numbers, end a word.
bool IsWordCharacter(UChar32 code) {
  switch (u_charType(code)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// Calls `map(code, at_word_start)` for every code point and writes what it gives.
template <typename Map>
std::string MapCodePoints(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  bool after_word = false;
  for (int32_t pos = 0; pos < length;) {
    const int32_t start = pos;
    UChar32 code;
    U8_NEXT(bytes, pos, length, code);
    // U8_NEXT gives a negative code for an ill-formed sequence but still moves pos past it, so the
    // loop advances. The bytes are copied as they were and count as a word break.
    if (code < 0) {
      out.append(text.substr(start, pos - start));
      after_word = false;
      continue;
    }
    const bool word = IsWordCharacter(code);
    // In "o'neil" the apostrophe is no word character, so both "o" and "n" are starts. In "3d" the
    // digit opens the word and "d" is not one.
    const UChar32 mapped = map(code, word && !after_word);
    after_word = word;
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t size = 0;
    U8_APPEND_UNSAFE(buffer, size, mapped);
    out.append(reinterpret_cast<const char*>(buffer), size);
  }
  return out;
}

}  // namespace

// The simple mapping turns one code point into exactly one, so "ß" stays as it is rather than
// becoming "SS".
std::string UpperCase(std::string_view text) {
  return MapCodePoints(text, [](UChar32 code, bool) { return u_toupper(code); });
}

std::string FirstLettersUpper(std::string_view text) {
  return MapCodePoints(
      text, [](UChar32 code, bool word_start) { return word_start ? u_toupper(code) : code; });
}

std::string WithoutTags(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    if (text[pos] == '<') {
      const size_t end = text.find('>', pos + 1);
      // With no ">" left, no later "<" can open a tag either, so the rest is copied in one go.
      if (end == std::string::npos) {
        out.append(text, pos, std::string::npos);
        break;
      }
      // "<>" is no tag: its "<" stays, and the search goes on after it.
      if (end > pos + 1) {
        pos = end + 1;
        continue;
      }
    }
    out += text[pos++];
  }
  return out;
}

}  // namespace web
