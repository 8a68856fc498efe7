/*
 * Reads decimal text into an integer count of units and a scale, and does its arithmetic on that
 * pair in 128 bits. Parse limits both the significant digits and the scale to kMaxDigits, so
 * parsed units and Pow10 of their scale stay well inside __int128, which ends near 1.7 * 10^38.
 * Trailing zeros are kept: 12.340 is 12340 units at scale 3.
 */
#include "host/exact_decimal.h"

#include <cctype>

namespace host {
namespace {

constexpr int kMaxDigits = 30;

__int128 Pow10(int n) {
  __int128 v = 1;
  for (int i = 0; i < n; ++i)
    v *= 10;
  return v;
}

}  // namespace

std::optional<ExactDecimal> ExactDecimal::Parse(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  __int128 units = 0;
  int digits = 0, scale = 0;
  bool any = false, point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      any = true;
      // Leading zeros are not counted as digits, but after the point they still add to the scale:
      // "0.005" ends with units 5, digits 1 and scale 3.
      if (units != 0 || c != '0')
        ++digits;
      if (digits > kMaxDigits)
        return std::nullopt;
      units = units * 10 + (c - '0');
      if (point && ++scale > kMaxDigits)
        return std::nullopt;
    } else {
      break;
    }
  }
  if (!any)
    return std::nullopt;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E')
      return std::nullopt;
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      exp_negative = text[i++] == '-';
    if (i >= text.size())
      return std::nullopt;
    int exponent = 0;
    for (; i < text.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i])))
        return std::nullopt;
      exponent = exponent * 10 + (text[i] - '0');
      // Checked after each digit, so a long exponent is refused before the int can overflow.
      if (exponent > kMaxDigits)
        return std::nullopt;
    }
    if (exp_negative) {
      scale += exponent;
    } else {
      // A positive exponent first uses up decimals and only the rest multiplies: "1.2e3" has units
      // 12 and scale 1, drops to scale 0 with 2 left, and becomes 1200.
      while (exponent > 0 && scale > 0) {
        --scale;
        --exponent;
      }
      if (digits + exponent > kMaxDigits)
        return std::nullopt;
      units *= Pow10(exponent);
    }
    if (scale > kMaxDigits)
      return std::nullopt;
  }
  ExactDecimal d;
  d.units_ = negative ? -units : units;
  d.scale_ = scale;
  return d;
}

std::string ExactDecimal::ToString() const {
  __int128 v = units_ < 0 ? -units_ : units_;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  // Pads until a digit stands before the point: units 5 at scale 3 become "0005", then "0.005".
  while (static_cast<int>(digits.size()) <= scale_)
    digits.insert(digits.begin(), '0');
  if (scale_ > 0)
    digits.insert(digits.end() - scale_, '.');
  return (units_ < 0 ? "-" : "") + digits;
}

bool ExactDecimal::HasAtMostDecimals(int decimals) const {
  if (scale_ <= decimals)
    return true;
  // The surplus decimals must all be zero: for two decimals, 12.340 gives 12340 % 10 = 0 and
  // passes, 12.345 leaves 5 and fails.
  return units_ % Pow10(scale_ - decimals) == 0;
}

int64_t ExactDecimal::MultiplyTruncate(int64_t factor) const {
  // Multiplies before dividing so that the fraction counts: 1.5 times 3 is 15 * 3 / 10 = 4.
  return static_cast<int64_t>(units_ * factor / Pow10(scale_));
}

double ExactDecimal::ToDouble() const {
  return static_cast<double>(units_) / static_cast<double>(Pow10(scale_));
}

int ExactDecimal::Compare(const ExactDecimal& a, const ExactDecimal& b) {
  // Whole parts first, then the fractions at a common scale: both stay below 10^kMaxDigits,
  // where scaling one whole value up to the other's scale would not.
  __int128 whole_a = a.units_ / Pow10(a.scale_), whole_b = b.units_ / Pow10(b.scale_);
  if (whole_a != whole_b)
    return whole_a < whole_b ? -1 : 1;
  // The remainders keep the sign of their units, so negatives order correctly: -1.5 against -1.25
  // compares -50 with -25 and gives -1.
  int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  __int128 fraction_a = a.units_ % Pow10(a.scale_) * Pow10(scale - a.scale_);
  __int128 fraction_b = b.units_ % Pow10(b.scale_) * Pow10(scale - b.scale_);
  return fraction_a < fraction_b ? -1 : fraction_a > fraction_b ? 1 : 0;
}

}  // namespace host
