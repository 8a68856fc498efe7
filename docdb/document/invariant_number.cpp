/*
 * Turns text into doubles, decimals and integers and back, with fixed separators and signs that do
 * not depend on the machine's locale. Reading goes through ReadNumber, which reduces the text to
 * digits, a count of integer digits and an exponent; the typed parsers then build their value from
 * those and check its range. Writing turns a finite value into Digits, and ParseStandard decides
 * whether FormatStandard or FormatCustom lays them out; hexadecimal works on the raw bits instead.
 * Digits must pass through RoundNumber before a layout with a fixed number of places, because the
 * layout helpers only copy digits and pad with zeros. No state outlives a call.
 */
#include "docdb/document/invariant_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "docdb/document/platform_errors.h"

namespace docdb {

namespace {

// These signs take several bytes in UTF-8, so they are matched as whole strings and the position
// moves on by size(), not by one char.
constexpr std::string_view kCurrency = "\xC2\xA4";          // ¤
constexpr std::string_view kPerMille = "\xE2\x80\xB0";      // ‰
constexpr std::string_view kInfinitySign = "\xE2\x88\x9E";  // ∞

// Covers ASCII white space only: the space and the range from tab to carriage return. A UTF-8
// no-break space does not count and ends a scan.
bool IsWhite(char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------------
// Reading

// A number read from text: digits (leading zeros dropped), the count of integer digits among
// them, the exponent and the sign.
struct ParsedNumber {
  bool negative = false;
  // Empty means the value is zero; negative may still be set then, as for "-0".
  std::string digits;          // without leading zeros of the integer part
  // The value is 0.digits x 10^(integer_digits + exponent). "12.50" gives digits "1250" and 2
  // integer digits; "0.05" gives "5", 0 integer digits and exponent -1.
  int64_t integer_digits = 0;  // digits before the point
  int64_t exponent = 0;
};

// pos must not lie beyond the end of text, or substr throws. A remainder shorter than what simply
// compares unequal.
bool StartsWith(std::string_view text, size_t pos, std::string_view what) {
  return text.substr(pos, what.size()) == what;
}

// Returns nullopt when there is no digit or when anything is left over at the end. Each optional
// element is accepted only if its style flag is set; otherwise it stops the scan and so fails the
// whole text.
std::optional<ParsedNumber> ReadNumber(std::string_view text, NumberStyles styles) {
  ParsedNumber number;
  size_t pos = 0;
  const size_t n = text.size();
  bool sign = false;
  bool parentheses = false;
  bool currency = false;

  // Leading part: white space, sign, parenthesis, currency sign, in any order.
  for (;;) {
    if (pos >= n)
      break;
    char c = text[pos];
    // White space is accepted only before the sign or parenthesis, so " -5" is read but "- 5" and
    // "( 5)" are not.
    if (IsWhite(c) && HasStyle(styles, NumberStyles::AllowLeadingWhite) && !sign) {
      ++pos;
    } else if ((c == '+' || c == '-') && !sign &&
               HasStyle(styles, NumberStyles::AllowLeadingSign)) {
      // The flag is shared with the trailing part, so a number has at most one sign: "-5-" is
      // refused. An opening parenthesis counts as the sign too.
      sign = true;
      number.negative = c == '-';
      ++pos;
    } else if (c == '(' && !sign && HasStyle(styles, NumberStyles::AllowParentheses)) {
      sign = true;
      parentheses = true;
      number.negative = true;
      ++pos;
    } else if (!currency && HasStyle(styles, NumberStyles::AllowCurrencySymbol) &&
               StartsWith(text, pos, kCurrency)) {
      currency = true;
      pos += kCurrency.size();
    } else {
      break;
    }
  }

  // Digits, point and group separators.
  bool any_digit = false;
  bool point = false;
  for (; pos < n; ++pos) {
    char c = text[pos];
    if (IsDigit(c)) {
      // Set before zeros are dropped, so that "0" counts as a number although digits stays empty.
      any_digit = true;
      if (number.digits.empty() && c == '0') {
        if (point)
          --number.exponent;  // a leading zero after the point shifts the value
        continue;
      }
      number.digits.push_back(c);
      if (!point)
        ++number.integer_digits;
    } else if (c == '.' && !point && HasStyle(styles, NumberStyles::AllowDecimalPoint)) {
      point = true;
    } else if (c == ',' && any_digit && !point && HasStyle(styles, NumberStyles::AllowThousands)) {
      continue;
    } else {
      break;
    }
  }
  if (!any_digit)
    return std::nullopt;

  // Exponent: only when complete; otherwise the 'e' is left for the trailing part.
  if (pos < n && (text[pos] == 'e' || text[pos] == 'E') &&
      HasStyle(styles, NumberStyles::AllowExponent)) {
    // Looks ahead with its own index, so pos stays on the 'e' if no digit follows. The trailing
    // part accepts no 'e', so "5e+" is refused as a whole.
    size_t p = pos + 1;
    bool negative_exponent = false;
    if (p < n && (text[p] == '+' || text[p] == '-')) {
      negative_exponent = text[p] == '-';
      ++p;
    }
    if (p < n && IsDigit(text[p])) {
      int64_t exponent = 0;
      while (p < n && IsDigit(text[p])) {
        // The exponent stops growing once it has six digits, so it is at most 999999 and cannot
        // overflow. The remaining digits are still consumed.
        if (exponent < 100000)
          exponent = exponent * 10 + (text[p] - '0');
        ++p;
      }
      // Added, not assigned, because zeros after the point may have lowered the exponent already:
      // "0.05e3" gives -1 + 3 = 2, which is 0.5 x 10^2 = 50.
      number.exponent += negative_exponent ? -exponent : exponent;
      pos = p;
    }
  }

  // Trailing part.
  for (;;) {
    if (pos >= n)
      break;
    char c = text[pos];
    if (IsWhite(c) && HasStyle(styles, NumberStyles::AllowTrailingWhite)) {
      ++pos;
    } else if ((c == '+' || c == '-') && !sign &&
               HasStyle(styles, NumberStyles::AllowTrailingSign)) {
      sign = true;
      number.negative = c == '-';
      ++pos;
    } else if (c == ')' && parentheses) {
      // Clearing the flag marks the parenthesis as closed. One still open after the loop fails the
      // text, and a second ')' stops the loop and fails it too.
      parentheses = false;
      ++pos;
    } else if (!currency && HasStyle(styles, NumberStyles::AllowCurrencySymbol) &&
               StartsWith(text, pos, kCurrency)) {
      currency = true;
      pos += kCurrency.size();
    } else {
      break;
    }
  }
  while (pos < n && text[pos] == '\0')
    ++pos;  // trailing NULs are ignored
  if (pos != n || parentheses)
    return std::nullopt;
  return number;
}

// Folds ASCII letters only, by moving a-z down by 32 to A-Z; other bytes must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z')
      x -= 32;
    if (y >= 'a' && y <= 'z')
      y -= 32;
    if (x != y)
      return false;
  }
  return true;
}

// Gets the original text after ReadNumber has refused it, so it trims white space and trailing
// NULs itself. A sign before "NaN" is accepted and has no effect.
std::optional<double> ReadSpecialDouble(std::string_view text) {
  while (!text.empty() && IsWhite(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && (IsWhite(text.back()) || text.back() == '\0'))
    text.remove_suffix(1);
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (EqualsIgnoreCase(body, "Infinity") || body == kInfinitySign) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (EqualsIgnoreCase(body, "NaN"))
    return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Digits for formatting: value = 0.d1d2... x 10^scale.

struct Digits {
  // scale places the point relative to the first digit: 123.4 is "1234" with scale 3, and 0.05 is
  // "5" with scale -1.
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  int scale = 0;
  // RoundNumber and FormatCustom clear negative on a zero unless this is set, so a double can show
  // "-0.00" where a decimal shows "0.00".
  bool floating = false;  // a double: keeps the sign of zero
};

// scale needs no change here, because it counts from the front of the digits.
void StripTrailingZeros(Digits& d) {
  while (!d.digits.empty() && d.digits.back() == '0')
    d.digits.pop_back();
}

// Parses the output of std::to_chars (fixed or scientific).
Digits FromCharsOutput(std::string_view text, bool floating) {
  Digits d;
  d.floating = floating;
  if (!text.empty() && text[0] == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  int exponent = 0;
  size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    // std::from_chars accepts no leading '+', but std::to_chars writes one, as in "1e+20", so it
    // is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    text = text.substr(0, e);
  }
  size_t dot = text.find('.');
  std::string_view integer = dot == std::string_view::npos ? text : text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  std::string all = std::string(integer) + std::string(fraction);
  // Integer digits plus exponent give the scale before leading zeros are dropped. "1.25e+02" gives
  // 1 + 2 = 3 with "125"; "0.05" starts at 1 and loses two zeros, which gives -1 with "5".
  int scale = static_cast<int>(integer.size()) + exponent;
  size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) {
    d.digits.clear();
    d.scale = 0;
    return d;
  }
  d.digits = all.substr(first);
  d.scale = scale - static_cast<int>(first);
  StripTrailingZeros(d);
  return d;
}

// A negative precision asks std::to_chars for the shortest text that reads back as the same
// double. Otherwise precision is the number of decimals, rounded from the exact binary value.
Digits DoubleDigits(double value, std::chars_format format, int precision) {
  char buffer[1200];
  auto result = precision < 0
                    ? std::to_chars(buffer, buffer + sizeof buffer, value, format)
                    : std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  Digits d = FromCharsOutput(std::string_view(buffer, result.ptr - buffer), true);
  d.negative = std::signbit(value);
  return d;
}

Digits IntegerDigits(int64_t value) {
  Digits d;
  d.negative = value < 0;
  // Negated as unsigned, so that the smallest int64_t yields 2^63 without signed overflow.
  uint64_t magnitude = d.negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (magnitude != 0)
    d.digits = std::to_string(magnitude);
  d.scale = static_cast<int>(d.digits.size());
  return d;
}

// All digits of the decimal, trailing zeros of its scale included (a zero keeps its scale).
Digits DecimalDigits(const Decimal& value) {
  // Works from the text of the value, which must be plain digits with at most one point. 1.50
  // gives "150" with scale 1, and 0.050 gives "50" with scale -1.
  std::string text = value.ToString();
  Digits d;
  std::string_view view = text;
  if (!view.empty() && view[0] == '-') {
    d.negative = true;
    view.remove_prefix(1);
  }
  size_t dot = view.find('.');
  std::string_view integer = dot == std::string_view::npos ? view : view.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : view.substr(dot + 1);
  size_t int_start = integer.find_first_not_of('0');
  if (int_start != std::string_view::npos) {
    d.digits = std::string(integer.substr(int_start)) + std::string(fraction);
    d.scale = static_cast<int>(integer.size() - int_start);
  } else {
    size_t frac_start = fraction.find_first_not_of('0');
    if (frac_start == std::string_view::npos) {
      // The negative scale remembers the decimals of a zero: 0.00 gets scale -2, from which
      // FormatGeneral writes "0.00" again.
      d.scale = -static_cast<int>(fraction.size());
      d.negative = false;
    } else {
      d.digits = std::string(fraction.substr(frac_start));
      d.scale = -static_cast<int>(frac_start);
    }
  }
  return d;
}

// Rounds to `pos` significant digits, halves up (away from zero), and drops trailing zeros.
void RoundNumber(Digits& d, int pos, bool correctly_rounded) {
  // i ends as the number of digits kept. A pos of 0 can still round up: 0.006 to two decimals is
  // "6" with scale -2 and pos 0, and becomes "1" with scale -1, or 0.01. With a negative pos
  // nothing is kept and the value becomes zero.
  int i = 0;
  const int count = static_cast<int>(d.digits.size());
  while (i < pos && i < count)
    ++i;
  // correctly_rounded means the digits were already rounded for this precision, so a second
  // rounding, which could shift the result, is left out.
  if (i == pos && i < count && !correctly_rounded && d.digits[i] >= '5') {
    // A carry turns trailing nines into zeros, which are dropped at once: "1996" kept to 3 digits
    // becomes "2" with the scale unchanged at 4, which is 2000.
    while (i > 0 && d.digits[i - 1] == '9')
      --i;
    if (i > 0) {
      ++d.digits[i - 1];
    } else {
      // The carry ran past the first digit, so the number grows by one place: "996" kept to 2
      // digits becomes "1" and its scale goes from 3 to 4, which is 1000.
      ++d.scale;
      d.digits[0] = '1';
      i = 1;
    }
  } else {
    while (i > 0 && d.digits[i - 1] == '0')
      --i;
  }
  // Nothing is left, so the value is now zero. Resetting the scale keeps layouts from writing
  // places for digits that are gone.
  if (i == 0) {
    if (!d.floating)
      d.negative = false;
    d.scale = 0;
  }
  if (i < 0)
    i = 0;
  d.digits.resize(std::min<size_t>(static_cast<size_t>(i), d.digits.size()));
}

[[noreturn]] void BadFormat() {
  throw FormatException("Format specifier was invalid.");
}

// ---------------------------------------------------------------------------------------------
// Standard formats

struct Standard {
  char letter = 'G';
  // -1 means that no precision was given, which differs from 0: "F" shows two decimals, "F0" none.
  int precision = -1;
};

// A single letter with optional digits is a standard format, and an empty text means G. nullopt
// tells the caller to treat the text as a custom pattern, such as "0.00" or "F2x". A precision
// above 999,999,999 throws.
std::optional<Standard> ParseStandard(std::string_view format) {
  if (format.empty())
    return Standard{};
  char c = format[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
    return std::nullopt;
  if (format.size() == 1)
    return Standard{c, -1};
  int precision = 0;
  for (size_t i = 1; i < format.size(); ++i) {
    if (!IsDigit(format[i]))
      return std::nullopt;
    // Checked before it grows, so that no run of digits can overflow the count.
    if (precision > (999'999'999 - (format[i] - '0')) / 10)
      BadFormat();
    precision = precision * 10 + (format[i] - '0');
  }
  return Standard{c, precision};
}

// Supplies '0' once the digits run out, which brings back the trailing zeros dropped by rounding.
// next belongs to the caller and moves on only over real digits.
std::string Digit(const Digits& d, size_t& next) {
  return std::string(1, next < d.digits.size() ? d.digits[next++] : '0');
}

// "-" and the text for a negative number.
std::string Signed(bool negative, std::string text) {
  if (negative)
    text.insert(text.begin(), '-');
  return text;
}

// Expects digits already rounded to decimals places, since it would cut off the rest. 1234.5 with
// two decimals and grouping is "12345" with scale 4, and comes out as "1,234.50".
std::string FormatFixed(const Digits& d, int decimals, bool grouping) {
  std::string out;
  size_t next = 0;
  int digit_pos = d.scale;
  if (digit_pos > 0) {
    std::string integer;
    for (int i = 0; i < digit_pos; ++i)
      integer += Digit(d, next);
    if (grouping) {
      std::string grouped;
      int count = 0;
      for (int i = static_cast<int>(integer.size()) - 1; i >= 0; --i) {
        grouped.push_back(integer[i]);
        // Built from the last digit backwards; the test on i prevents a comma in front of the
        // first digit, as for "123".
        if (++count % 3 == 0 && i > 0)
          grouped.push_back(',');
      }
      std::reverse(grouped.begin(), grouped.end());
      integer = grouped;
    }
    out += integer;
  } else {
    out += '0';
  }
  if (decimals > 0) {
    out += '.';
    // A negative scale stands for zeros between the point and the first digit: 0.05 has scale -1,
    // so one zero is written before the 5. They use up decimals and never exceed them.
    if (digit_pos < 0) {
      int zeros = std::min(-digit_pos, decimals);
      out.append(static_cast<size_t>(zeros), '0');
      decimals -= zeros;
    }
    for (; decimals > 0; --decimals)
      out += Digit(d, next);
  }
  return out;
}

std::string FormatExponent(int value, char letter, int min_digits, bool positive_sign) {
  std::string out(1, letter);
  if (value < 0) {
    out += '-';
  } else if (positive_sign) {
    out += '+';
  }
  // Widened first, so that the absolute value of the smallest int does not overflow.
  std::string digits = std::to_string(std::abs(static_cast<int64_t>(value)));
  if (static_cast<int>(digits.size()) < min_digits) {
    out.append(static_cast<size_t>(min_digits) - digits.size(), '0');
  }
  return out + digits;
}

// digits includes the one before the point, so 1 writes no point at all. The exponent is scale -
// 1, since 0.12 x 10^4 equals 1.2 x 10^3.
std::string FormatScientific(const Digits& d, int digits, char letter) {
  size_t next = 0;
  std::string out = Digit(d, next);
  if (digits != 1) {
    out += '.';
    for (int i = 1; i < digits; ++i)
      out += Digit(d, next);
  }
  int exponent = d.digits.empty() ? 0 : d.scale - 1;
  return out + FormatExponent(exponent, letter, 3, true);
}

std::string FormatGeneral(const Digits& d, int max_digits, char letter, bool suppress_scientific) {
  int digit_pos = d.scale;
  bool scientific = false;
  // Small values stay plain down to scale -3: 0.0001 is written in full, while 0.00001 has scale
  // -4 and becomes "1E-05".
  if (!suppress_scientific && (digit_pos > max_digits || digit_pos < -3)) {
    digit_pos = 1;
    scientific = true;
  }
  std::string out;
  size_t next = 0;
  if (digit_pos > 0) {
    do {
      // Fills up to the point with zeros when the digits are shorter than the scale: "15" with
      // scale 4 gives "1500".
      out += next < d.digits.size() ? d.digits[next++] : '0';
    } while (--digit_pos > 0);
  } else {
    out += '0';
  }
  if (next < d.digits.size() || digit_pos < 0) {
    out += '.';
    for (; digit_pos < 0; ++digit_pos)
      out += '0';
    while (next < d.digits.size())
      out += d.digits[next++];
  }
  if (scientific)
    out += FormatExponent(d.scale - 1, letter, 2, true);
  return out;
}

// Kind of the number being formatted: what G and R mean and what D and X accept.
enum class Kind { Double, Decimal, Integer };

std::string FormatStandard(Digits d, Standard spec, Kind kind,
                           const std::function<Digits(char, int)>& redigit) {
  int precision = spec.precision;
  // The sign before rounding. Cases that round use d.negative afterwards, because a decimal such
  // as -0.001 loses its sign when it becomes 0.00.
  std::string sign = d.negative ? "-" : "";
  char upper = spec.letter >= 'a' ? static_cast<char>(spec.letter - 32) : spec.letter;
  bool exact = kind == Kind::Double;  // double digits come correctly rounded for the precision
  switch (upper) {
    case 'C': {
      if (precision < 0)
        precision = 2;
      if (exact)
        d = redigit('F', precision);
      // Integer digits plus decimals give the significant digits to keep: 123.456 with two
      // decimals has scale 3, keeps 5 digits and becomes 123.46.
      RoundNumber(d, d.scale + precision, exact);
      std::string body = std::string(kCurrency) + FormatFixed(d, precision, true);
      // Negative amounts are put in parentheses instead of getting a minus sign.
      return d.negative ? "(" + body + ")" : body;
    }
    case 'F':
    case 'N': {
      if (precision < 0)
        precision = 2;
      if (exact)
        d = redigit('F', precision);
      RoundNumber(d, d.scale + precision, exact);
      return Signed(d.negative, FormatFixed(d, precision, upper == 'N'));
    }
    case 'E': {
      if (precision < 0)
        precision = 6;
      // The given precision counts decimals, while rounding and layout count the digit before the
      // point as well.
      ++precision;
      if (exact)
        d = redigit('E', precision - 1);
      RoundNumber(d, precision, exact);
      return Signed(d.negative, FormatScientific(d, precision, spec.letter == 'e' ? 'e' : 'E'));
    }
    case 'P': {
      if (precision < 0)
        precision = 2;
      // Two extra decimals are needed because the value is multiplied by 100 afterwards. 0.1234
      // with P1 is taken as 0.123, and raising the scale by 2 makes it "12.3 %".
      if (exact)
        d = redigit('F', precision + 2);
      d.scale += 2;
      RoundNumber(d, d.scale + precision, exact);
      return Signed(d.negative, FormatFixed(d, precision, true) + " %");
    }
    case 'G':
    case 'R': {
      char letter = spec.letter == 'g' || spec.letter == 'r' ? 'e' : 'E';
      if (kind == Kind::Double) {
        if (upper == 'R' || precision <= 0) {
          d = redigit('R', -1);
          // The 15 only decides when to switch to scientific form and cuts no digits: 1e14 has
          // scale 15 and stays plain, 1e15 has scale 16 and becomes "1E+15".
          return Signed(d.negative, FormatGeneral(d, 15, letter, false));
        }
        d = redigit('E', precision - 1);
        RoundNumber(d, precision, true);
        return Signed(d.negative, FormatGeneral(d, precision, letter, false));
      }
      if (upper == 'R')
        BadFormat();
      if (kind == Kind::Decimal && precision <= 0) {
        // Every digit, trailing zeros of the scale included, never scientific.
        std::string out = d.digits.empty() ? "" : sign;
        return out + FormatGeneral(d, static_cast<int>(d.digits.size()), letter, true);
      }
      // With as many digits as the integer has, nothing is rounded away and the scale never
      // exceeds the limit, so the result stays plain. With G2, 1234 becomes "1.2E+03".
      if (precision <= 0)
        precision = static_cast<int>(std::max<size_t>(d.digits.size(), 1));
      RoundNumber(d, precision, false);
      return Signed(d.negative, FormatGeneral(d, precision, letter, false));
    }
    case 'D': {
      if (kind != Kind::Integer)
        BadFormat();
      std::string digits = d.digits.empty() ? "0" : d.digits;
      // The precision counts digits without the sign: -5 with D3 gives "-005".
      if (precision > static_cast<int>(digits.size())) {
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
      }
      return sign + digits;
    }
    default:
      BadFormat();
  }
}

// ---------------------------------------------------------------------------------------------
// Custom formats

// Past a quoted text (ch a quote) or an escaped character (ch a backslash) that starts at src.
size_t SkipLiteral(std::string_view format, size_t src, char ch) {
  // src already points past the opening character. A backslash covers one following byte, if there
  // is one; an unclosed quote runs to the end of the format.
  if (ch == '\\')
    return src < format.size() ? src + 1 : src;
  while (src < format.size() && format[src++] != ch) {
  }
  return src;
}

// Returns the start of the numbered section, counted from 0 and separated by ';' outside literals.
// In "0;(0);-" section 1 starts at 2 and section 2 at 6. A missing or empty section yields 0, so
// the first one is used instead.
size_t FindSection(std::string_view format, int section) {
  if (section == 0)
    return 0;
  size_t src = 0;
  for (;;) {
    if (src >= format.size())
      return 0;
    char ch = format[src++];
    switch (ch) {
      case '\'':
      case '"':
      case '\\':
        src = SkipLiteral(format, src, ch);
        break;
      case ';':
        if (--section != 0)
          break;
        if (src < format.size() && format[src] != ';')
          return src;
        return 0;
      default:
        break;
    }
  }
}

bool IsPerMille(std::string_view format, size_t pos) {
  return StartsWith(format, pos, kPerMille);
}

// Works in two passes over one section: the first counts placeholders and scaling marks so that
// the digits can be rounded, the second writes the text. Zero picks section 2, a negative value
// section 1, the rest section 0.
std::string FormatCustom(Digits d, std::string_view format) {
  int digit_count = 0, decimal_pos = -1, first_digit = 0x7FFFFFFF, last_digit = 0;
  bool scientific = false;
  int thousand_pos = -1, thousand_count = 0, thousand_seps = 0, scale_adjust = 0;
  size_t section = FindSection(format, d.digits.empty() ? 2 : d.negative ? 1 : 0);

  for (;;) {
    // Everything is counted afresh, because the loop starts over when rounding to zero moves to
    // another section.
    digit_count = 0;
    decimal_pos = -1;
    first_digit = 0x7FFFFFFF;
    last_digit = 0;
    scientific = false;
    thousand_pos = -1;
    thousand_count = 0;
    thousand_seps = 0;
    scale_adjust = 0;
    size_t src = section;
    while (src < format.size() && format[src] != ';') {
      if (IsPerMille(format, src)) {
        scale_adjust += 3;
        src += kPerMille.size();
        continue;
      }
      char ch = format[src++];
      switch (ch) {
        case '#':
          ++digit_count;
          break;
        case '0':
          if (first_digit == 0x7FFFFFFF)
            first_digit = digit_count;
          ++digit_count;
          last_digit = digit_count;
          break;
        case '.':
          if (decimal_pos < 0)
            decimal_pos = digit_count;
          break;
        case ',':
          // A comma counts only after a placeholder and before the point. Commas in a row at the
          // same place are counted together; if placeholders follow a comma and then another comma
          // comes, the earlier one was a group separator.
          if (digit_count > 0 && decimal_pos < 0) {
            if (thousand_pos >= 0) {
              if (thousand_pos == digit_count) {
                ++thousand_count;
                break;
              }
              thousand_seps = 1;
            }
            thousand_pos = digit_count;
            thousand_count = 1;
          }
          break;
        case '%':
          scale_adjust += 2;
          break;
        case '\'':
        case '"':
        case '\\':
          src = SkipLiteral(format, src, ch);
          break;
        case 'E':
        case 'e':
          // An 'E' starts an exponent only before "0", "+0" or "-0"; otherwise it is plain text.
          // The loop below first steps over that zero or sign, then over the remaining zeros.
          if ((src < format.size() && format[src] == '0') ||
              (src + 1 < format.size() && (format[src] == '+' || format[src] == '-') &&
               format[src + 1] == '0')) {
            while (++src < format.size() && format[src] == '0') {
            }
            scientific = true;
          }
          break;
        default:
          break;
      }
    }
    if (decimal_pos < 0)
      decimal_pos = digit_count;
    if (thousand_pos >= 0) {
      // Commas right before the point, or at the end of the placeholders, each divide by 1000.
      // With "#,##0,," the value 1234567890 loses 6 from its scale and shows as "1,235"; its first
      // comma still groups.
      if (thousand_pos == decimal_pos) {
        scale_adjust -= thousand_count * 3;
      } else {
        thousand_seps = 1;
      }
    }
    if (!d.digits.empty()) {
      d.scale += scale_adjust;
      // A scientific pattern keeps one digit for each placeholder. Otherwise it keeps the integer
      // digits plus the decimal placeholders: 12.345 with "0.0" keeps 2 + 2 - 1 = 3 digits, which
      // gives 12.3.
      int pos = scientific ? digit_count : d.scale + digit_count - decimal_pos;
      RoundNumber(d, pos, false);
      // The value was rounded away, so the section for zero applies: 0.001 with "0.00;-0.00;none"
      // prints "none". The second round starts with no digits and therefore ends the loop.
      if (d.digits.empty()) {
        size_t zero_section = FindSection(format, 2);
        if (zero_section != section) {
          section = zero_section;
          continue;
        }
      }
    } else {
      // RoundNumber is not run on a zero, so its clean-up of sign and scale is done here.
      if (!d.floating)
        d.negative = false;
      d.scale = 0;
    }
    break;
  }

  // From here on positions count from the point: 1 is the last integer place, 0 the first decimal,
  // -1 the second. For "#00.0#" first_digit becomes 2 and last_digit -1, so two integer places and
  // one decimal are always filled.
  first_digit = first_digit < decimal_pos ? decimal_pos - first_digit : 0;
  last_digit = last_digit > decimal_pos ? decimal_pos - last_digit : 0;
  int digit_pos, adjust;
  if (scientific) {
    digit_pos = decimal_pos;
    adjust = 0;
  } else {
    // digit_pos is the place of the next digit. adjust is positive when the number has more
    // integer digits than the pattern has places (1234 with "0" gives 3), and negative when
    // leading places have no digit (12 with "00000" gives -3).
    digit_pos = d.scale > decimal_pos ? d.scale : decimal_pos;
    adjust = d.scale - decimal_pos;
  }

  std::vector<int> separator_positions;
  if (thousand_seps != 0) {
    // Collects the places that need a comma to their left, from the number of digits that will
    // appear. Seven digits give 3 and 6; they are used from the largest down.
    int total = 3;
    int total_digits = digit_pos + (adjust < 0 ? adjust : 0);
    int digits_shown = first_digit > total_digits ? first_digit : total_digits;
    while (digits_shown > total) {
      separator_positions.push_back(total);
      total += 3;
    }
  }
  int separator_index = static_cast<int>(separator_positions.size()) - 1;

  std::string out;
  size_t cur = 0;
  // '\0' means that the digits have run out, as opposed to a real '0'.
  auto next_digit = [&]() -> char { return cur < d.digits.size() ? d.digits[cur] : '\0'; };
  auto separator = [&]() {
    // Runs after a digit is written but before digit_pos is lowered, hence the + 1: the comma for
    // place 3 follows the digit at place 4.
    if (thousand_seps != 0 && digit_pos > 1 && separator_index >= 0 &&
        digit_pos == separator_positions[separator_index] + 1) {
      out += ',';
      --separator_index;
    }
  };
  // Only the first section gets an automatic minus; a section for negative values supplies its own
  // marks. Values with scale 0, such as -0.5, get theirs at the end, and only if some text was
  // written.
  if (d.negative && section == 0 && d.scale != 0)
    out += '-';
  bool decimal_written = false;
  size_t src = section;
  while (src < format.size() && format[src] != ';') {
    if (IsPerMille(format, src)) {
      out += kPerMille;
      src += kPerMille.size();
      continue;
    }
    char ch = format[src++];
    // Integer digits beyond the pattern's places all go out at the first placeholder or point, so
    // none are lost: 12345678 with "000-0000" gives "1234-5678".
    if (adjust > 0 && (ch == '#' || ch == '0' || ch == '.')) {
      while (adjust > 0) {
        char digit = next_digit();
        if (digit != '\0') {
          ++cur;
        } else {
          digit = '0';
        }
        out += digit;
        separator();
        --digit_pos;
        --adjust;
      }
    }
    switch (ch) {
      case '#':
      case '0': {
        char digit;
        // This place lies left of the number's first digit: it shows a zero if a '0' stands here
        // or further left, and nothing otherwise.
        if (adjust < 0) {
          ++adjust;
          digit = digit_pos <= first_digit ? '0' : '\0';
        } else {
          digit = next_digit();
          if (digit != '\0') {
            ++cur;
          } else {
            // Past the last digit, zeros are written only as far as the pattern's last '0'.
            digit = digit_pos > last_digit ? '0' : '\0';
          }
        }
        if (digit != '\0') {
          out += digit;
          separator();
        }
        --digit_pos;
        break;
      }
      case '.':
        if (digit_pos != 0 || decimal_written)
          break;
        // The point appears if a '0' after it forces a decimal or if digits remain for a '#'. So
        // "0.##" prints 5 as "5", without a point.
        if (last_digit < 0 || (decimal_pos < digit_count && next_digit() != '\0')) {
          out += '.';
          decimal_written = true;
        }
        break;
      case '%':
        out += '%';
        break;
      case ',':
        break;
      case '\'':
      case '"':
        while (src < format.size() && format[src] != ch)
          out += format[src++];
        if (src < format.size())
          ++src;
        break;
      case '\\':
        if (src < format.size())
          out += format[src++];
        break;
      case 'E':
      case 'e': {
        bool positive_sign = false;
        int zeros = 0;
        if (scientific) {
          if (src < format.size() && format[src] == '0') {
            ++zeros;
          } else if (src + 1 < format.size() && format[src] == '+' && format[src + 1] == '0') {
            positive_sign = true;
          } else if (src + 1 < format.size() && format[src] == '-' && format[src + 1] == '0') {
          } else {
            out += ch;
            break;
          }
          while (++src < format.size() && format[src] == '0')
            ++zeros;
          if (zeros > 10)
            zeros = 10;
          // The exponent makes up for the integer places of the pattern: 1234 with "0.0E+0" has
          // scale 4 and one such place, so the result is "1.2E+3".
          int exponent = d.digits.empty() ? 0 : d.scale - decimal_pos;
          out += FormatExponent(exponent, ch, zeros, positive_sign);
          // Only the first exponent is computed. A later one is copied as text together with its
          // sign and zeros, which would otherwise be taken for placeholders.
          scientific = false;
        } else {
          out += ch;
          if (src < format.size()) {
            if (format[src] == '+' || format[src] == '-')
              out += format[src++];
            while (src < format.size() && format[src] == '0')
              out += format[src++];
          }
        }
        break;
      }
      default:
        out += ch;
        break;
    }
  }
  if (d.negative && section == 0 && d.scale == 0 && !out.empty())
    out.insert(out.begin(), '-');
  return out;
}

// Collects the lowest digit first and reverses at the end. The loop runs at least once, so zero
// gives "0"; a precision of -1 adds no padding.
std::string FormatHex(uint64_t value, int precision, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  do {
    out.push_back(digits[value & 15]);
    value >>= 4;
  } while (value != 0);
  if (precision > static_cast<int>(out.size())) {
    out.append(static_cast<size_t>(precision) - out.size(), '0');
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// hex_bits comes separately because hexadecimal shows the bit pattern at the caller's own width,
// while the other formats use the signed value.
std::string FormatInteger(int64_t value, uint64_t hex_bits, std::string_view format) {
  auto spec = ParseStandard(format);
  if (spec && (spec->letter == 'X' || spec->letter == 'x')) {
    return FormatHex(hex_bits, spec->precision, spec->letter == 'x');
  }
  Digits d = IntegerDigits(value);
  if (!spec)
    return FormatCustom(d, format);
  return FormatStandard(d, *spec, Kind::Integer, nullptr);
}

template <class T>
bool ParseIntegerTemplate(std::string_view text, NumberStyles styles, T& value) {
  // Integers take no point, group separator or exponent.
  auto integer_styles = static_cast<NumberStyles>(
      static_cast<int32_t>(styles) &
      ~static_cast<int32_t>(NumberStyles::AllowDecimalPoint | NumberStyles::AllowExponent |
                            NumberStyles::AllowThousands));
  // Without a point or an exponent, number->exponent stays 0 and the digits alone are the
  // magnitude.
  auto number = ReadNumber(text, integer_styles);
  if (!number)
    return false;
  // The largest uint64_t has 20 digits. Leading zeros are already gone, so long zero padding does
  // not make a text fail.
  if (number->digits.size() > 20)
    return false;
  uint64_t magnitude = 0;
  for (char c : number->digits) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the magnitude never wraps around.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return false;
    magnitude = magnitude * 10 + digit;
  }
  using U = std::make_unsigned_t<T>;
  U max_positive = static_cast<U>(std::numeric_limits<T>::max());
  if (number->negative) {
    // The negative range reaches one further: 2147483648 is accepted for an int32_t only with a
    // minus sign.
    if (magnitude > static_cast<uint64_t>(max_positive) + 1)
      return false;
    value = static_cast<T>(0 - static_cast<U>(magnitude));
  } else {
    if (magnitude > max_positive)
      return false;
    value = static_cast<T>(magnitude);
  }
  return true;
}

template <class T>
T ParseIntegerOrThrow(std::string_view text) {
  T value{};
  if (ParseIntegerTemplate(text, NumberStyles::Integer, value))
    return value;
  // Reads the text again to tell the two failures apart: a well-formed number must have been out
  // of range, anything else is a format error.
  if (ReadNumber(text, NumberStyles::Integer)) {
    throw OverflowException(std::string("Value was either too large or too small for an ") +
                            (sizeof(T) == 4 ? "Int32." : "Int64."));
  }
  throw FormatException("The input string '" + std::string(text) +
                        "' was not in a correct format.");
}

}  // namespace

bool InvariantNumber::TryParseDouble(std::string_view text, NumberStyles styles, double& value) {
  auto number = ReadNumber(text, styles);
  if (!number) {
    auto special = ReadSpecialDouble(text);
    if (!special)
      return false;
    value = *special;
    return true;
  }
  if (number->digits.empty()) {
    // Keeps the sign of zero, so "-0" gives -0.0.
    value = number->negative ? -0.0 : 0.0;
    return true;
  }
  // Normalised to d.ddd e(exponent), which from_chars reads exactly.
  int64_t exponent = number->integer_digits + number->exponent - 1;
  std::string normal;
  normal.reserve(number->digits.size() + 24);
  normal.push_back(number->digits[0]);
  if (number->digits.size() > 1) {
    normal.push_back('.');
    normal.append(number->digits, 1);
  }
  normal += 'e';
  normal += std::to_string(exponent);
  double parsed = 0;
  auto result = std::from_chars(normal.data(), normal.data() + normal.size(), parsed);
  // std::from_chars leaves parsed untouched here, so the exponent tells the direction: "1e400"
  // becomes infinity and "1e-400" becomes zero, and both count as successful reads.
  if (result.ec == std::errc::result_out_of_range) {
    parsed = exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc()) {
    return false;
  }
  value = number->negative ? -parsed : parsed;
  return true;
}

bool InvariantNumber::TryParseDecimal(std::string_view text, NumberStyles styles, Decimal& value) {
  auto number = ReadNumber(text, styles);
  if (!number)
    return false;
  if (number->digits.empty()) {
    value = Decimal();
    return true;
  }
  int64_t point = number->integer_digits + number->exponent;  // digits before the point
  // Refused before the padding below, which for a large exponent would build a very long string.
  if (point > 29)
    return false;
  std::string plain = number->negative ? "-" : "";
  if (point <= 0) {
    // More than 60 zeros after the point read as zero instead of failing.
    if (-point > 60) {
      value = Decimal();
      return true;
    }
    // The number is written out without an exponent for Decimal::TryParse. "5e-3" has point -2 and
    // becomes "0.005"; "5e3" has point 4 and takes the next branch as "5000".
    plain += "0." + std::string(static_cast<size_t>(-point), '0') + number->digits;
  } else if (point >= static_cast<int64_t>(number->digits.size())) {
    plain += number->digits + std::string(static_cast<size_t>(point) - number->digits.size(), '0');
  } else {
    plain += number->digits.substr(0, static_cast<size_t>(point)) + "." +
             number->digits.substr(static_cast<size_t>(point));
  }
  // An overflow is reported as false like other failures, so this exception does not reach the
  // caller.
  try {
    return Decimal::TryParse(plain, value);
  } catch (const OverflowException&) {
    return false;
  }
}

bool InvariantNumber::TryParseInt32(std::string_view text, NumberStyles styles, int32_t& value) {
  return ParseIntegerTemplate(text, styles, value);
}

bool InvariantNumber::TryParseInt64(std::string_view text, NumberStyles styles, int64_t& value) {
  return ParseIntegerTemplate(text, styles, value);
}

int32_t InvariantNumber::ParseInt32(std::string_view text) {
  return ParseIntegerOrThrow<int32_t>(text);
}

int64_t InvariantNumber::ParseInt64(std::string_view text) {
  return ParseIntegerOrThrow<int64_t>(text);
}

std::string InvariantNumber::FormatDouble(double value, std::string_view format) {
  // NaN and the infinities return before the format is looked at, so even a malformed format does
  // not throw for them.
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value < 0 ? "-Infinity" : "Infinity";
  auto spec = ParseStandard(format);
  // One digit before the point and 14 after it hide binary noise: 0.1 + 0.2 starts as 0.3, not
  // 0.30000000000000004.
  if (!spec) {
    // Custom patterns start from 15 significant digits.
    return FormatCustom(DoubleDigits(value, std::chars_format::scientific, 14), format);
  }
  char upper = spec->letter >= 'a' ? static_cast<char>(spec->letter - 32) : spec->letter;
  if (upper == 'D' || upper == 'X')
    BadFormat();
  // Mode 'F' takes decimals in fixed form, 'E' decimals in scientific form, and other modes give
  // the shortest digits that read back as the same value.
  auto redigit = [value](char mode, int precision) {
    if (mode == 'F')
      return DoubleDigits(value, std::chars_format::fixed, precision);
    if (mode == 'E')
      return DoubleDigits(value, std::chars_format::scientific, precision);
    return DoubleDigits(value, std::chars_format::scientific, -1);
  };
  return FormatStandard(redigit('R', -1), *spec, Kind::Double, redigit);
}

std::string InvariantNumber::FormatDecimal(const Decimal& value, std::string_view format) {
  auto spec = ParseStandard(format);
  // These digits still hold the decimal's trailing zeros. G without a precision shows them, while
  // rounding drops them elsewhere: 1.50 with "0.##" gives "1.5".
  Digits d = DecimalDigits(value);
  if (!spec)
    return FormatCustom(d, format);
  char upper = spec->letter >= 'a' ? static_cast<char>(spec->letter - 32) : spec->letter;
  if (upper == 'D' || upper == 'X')
    BadFormat();
  return FormatStandard(d, *spec, Kind::Decimal, nullptr);
}

std::string InvariantNumber::FormatInt64(int64_t value, std::string_view format) {
  return FormatInteger(value, static_cast<uint64_t>(value), format);
}

std::string InvariantNumber::FormatInt32(int32_t value, std::string_view format) {
  // Going through uint32_t prevents sign extension to 64 bits: -1 with X gives "FFFFFFFF", eight
  // digits instead of sixteen.
  return FormatInteger(value, static_cast<uint32_t>(value), format);
}

}  // namespace docdb
