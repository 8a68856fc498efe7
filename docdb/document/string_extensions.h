#pragma once
// Text helpers of the engine: white-space and word tests, SHA-1 text, LIKE matching. Texts are
// UTF-8; positions and "one character" are UTF-16 code units, as everywhere in the engine.
#include <string>
#include <string_view>

namespace docdb {

class Collation;

struct StringExtensions {
  // Empty or only Unicode white space.
  static bool IsNullOrWhiteSpace(std::string_view text);
  // Not blank, first character a letter, "_" or "$", the others also digits (the tokenizer's
  // word characters).
  static bool IsWord(std::string_view text);
  // SHA-1 of the UTF-8 bytes as 40 upper-case hexadecimal digits.
  static std::string Sha1(std::string_view text);
  // "%" any run of characters, "_" one character, every other character equal under the
  // collation. An invalid combination of the collation's options fails with ArgumentException.
  static bool SqlLike(std::string_view text, std::string_view pattern, const Collation& collation);
  // The characters before the first "%" or "_" (the whole pattern without them); has_more is
  // true when a wildcard follows that is not the pattern's last character.
  static std::string SqlLikeStartsWith(std::string_view pattern, bool& has_more);
};

}  // namespace docdb
