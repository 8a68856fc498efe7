#pragma once
// Numbers read and written by the invariant culture's rules, whatever locale the machine has:
// "." decimal point, "," group separator, "-" and "+" signs, "¤" currency sign, groups of three.
// Parsing follows the number styles (which parts a text may hold); formatting follows the
// standard format strings (C, D, E, F, G, N, P, R, X with an optional precision) and the custom
// patterns (0 # . , % ‰ E0 'text' \c and ;-separated sections). Nothing here holds state.
#include <cstdint>
#include <string>
#include <string_view>

#include "docdb/document/decimal.h"

namespace docdb {

enum class NumberStyles : int32_t {
  None = 0,
  AllowLeadingWhite = 1,
  AllowTrailingWhite = 2,
  AllowLeadingSign = 4,
  AllowTrailingSign = 8,
  AllowParentheses = 16,
  AllowDecimalPoint = 32,
  AllowThousands = 64,
  AllowExponent = 128,
  AllowCurrencySymbol = 256,
  Integer = 7,
  Number = 111,
  Float = 167,
  Any = 511,
};
constexpr NumberStyles operator|(NumberStyles a, NumberStyles b) {
  return static_cast<NumberStyles>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr bool HasStyle(NumberStyles styles, NumberStyles flag) {
  return (static_cast<int32_t>(styles) & static_cast<int32_t>(flag)) != 0;
}

struct InvariantNumber {
  // False when the text does not read in the styles. Doubles too large become infinities; the
  // words Infinity, -Infinity, NaN and the sign ∞ are read as well.
  static bool TryParseDouble(std::string_view text, NumberStyles styles, double& value);
  // False when the text does not read or does not fit a decimal.
  static bool TryParseDecimal(std::string_view text, NumberStyles styles, Decimal& value);
  // Integers allow no point or exponent whatever the styles; false when out of range.
  static bool TryParseInt32(std::string_view text, NumberStyles styles, int32_t& value);
  static bool TryParseInt64(std::string_view text, NumberStyles styles, int64_t& value);
  // Integer style; FormatException for a text that does not read, OverflowException beyond range.
  static int32_t ParseInt32(std::string_view text);
  static int64_t ParseInt64(std::string_view text);

  // FormatException for a malformed or unsuitable format (D and X on non-integers).
  static std::string FormatDouble(double value, std::string_view format);
  static std::string FormatDecimal(const Decimal& value, std::string_view format);
  static std::string FormatInt64(int64_t value, std::string_view format);
  // X shows the 32-bit two's complement of negative values.
  static std::string FormatInt32(int32_t value, std::string_view format);
};

}  // namespace docdb
