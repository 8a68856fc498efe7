/*
 * Does exact decimal arithmetic on a coefficient of at most 96 bits held in a 128-bit integer,
 * whose spare bits let one step overshoot before it is checked. Parse and FromInteger make values,
 * MultiplyBy scales them and Compare orders them. A number that cannot fit gives none, not a
 * wrapped value.
 */
#include "backup/drive_filter_expression_decimal.h"

namespace backup {
namespace {

using DecimalU128 = unsigned __int128;

constexpr DecimalU128 kDecimalMaxCoefficient = (static_cast<DecimalU128>(1) << 96) - 1;

// The exponent must not exceed 38, the largest power of ten in 128 bits; scales here stop at 28.
DecimalU128 DecimalPowerOfTen(int exponent) {
  DecimalU128 value = 1;
  for (int i = 0; i < exponent; ++i)
    value *= 10;
  return value;
}

// value / 10^digits, rounded half to even.
DecimalU128 DecimalDivideRounded(DecimalU128 value, int digits) {
  // digits must be at least 1: a divisor of 1 has a half of 0, and an odd value would then be
  // rounded up.
  const DecimalU128 divisor = DecimalPowerOfTen(digits);
  DecimalU128 quotient = value / divisor;
  const DecimalU128 remainder = value % divisor;
  const DecimalU128 half = divisor / 2;
  // On a tie the even neighbour wins: 25 over 10 gives 2, 35 over 10 gives 4.
  if (remainder > half || (remainder == half && (quotient & 1) != 0))
    ++quotient;
  return quotient;
}

int DecimalCompareMagnitudes(DecimalU128 a, int a_scale, DecimalU128 b, int b_scale) {
  const DecimalU128 a_whole = a / DecimalPowerOfTen(a_scale),
                    b_whole = b / DecimalPowerOfTen(b_scale);
  if (a_whole != b_whole)
    return a_whole < b_whole ? -1 : 1;
  // Both fractions are below 10^28 once brought to the larger scale, so nothing overflows.
  const int scale = a_scale > b_scale ? a_scale : b_scale;
  const DecimalU128 a_fraction =
      (a % DecimalPowerOfTen(a_scale)) * DecimalPowerOfTen(scale - a_scale);
  const DecimalU128 b_fraction =
      (b % DecimalPowerOfTen(b_scale)) * DecimalPowerOfTen(scale - b_scale);
  if (a_fraction != b_fraction)
    return a_fraction < b_fraction ? -1 : 1;
  return 0;
}

}  // namespace

DriveFilterDecimal DriveFilterDecimal::FromInteger(int64_t value) {
  const bool negative = value < 0;
  // Adding 1 before the negation keeps INT64_MIN, which has no positive counterpart, from
  // overflowing.
  const DecimalU128 magnitude =
      negative ? static_cast<DecimalU128>(-(value + 1)) + 1 : static_cast<DecimalU128>(value);
  return DriveFilterDecimal(magnitude, negative, 0);
}

std::optional<DriveFilterDecimal> DriveFilterDecimal::Parse(std::string_view text) {
  DecimalU128 coefficient = 0;
  int scale = 0;
  bool seen_point = false, seen_digit = false;
  bool dropping = false;  // digits no longer fit: only the rounding looks at them
  int first_dropped = -1;
  bool nonzero_after_first_dropped = false;
  for (const char c : text) {
    if (c == '.') {
      if (seen_point)
        return std::nullopt;
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9')
      return std::nullopt;
    seen_digit = true;
    const int digit = c - '0';
    if (!seen_point) {
      coefficient = coefficient * 10 + digit;
      if (coefficient > kDecimalMaxCoefficient)
        return std::nullopt;
      continue;
    }
    // Once one decimal is dropped no later one may be kept, or it would land in the wrong place.
    if (!dropping && scale < kMaxScale && coefficient * 10 + digit <= kDecimalMaxCoefficient) {
      coefficient = coefficient * 10 + digit;
      ++scale;
      continue;
    }
    if (!dropping) {
      dropping = true;
      first_dropped = digit;
    } else if (digit != 0) {
      nonzero_after_first_dropped = true;
    }
  }
  if (!seen_digit)
    return std::nullopt;
  if (dropping && (first_dropped > 5 || (first_dropped == 5 && (nonzero_after_first_dropped ||
                                                                (coefficient & 1) != 0)))) {
    ++coefficient;
    // Rounding up passes the maximum only from 2^96 - 1 itself; giving up one decimal makes room,
    // and without decimals the number is too large.
    if (coefficient > kDecimalMaxCoefficient) {
      if (scale == 0)
        return std::nullopt;
      coefficient = DecimalDivideRounded(coefficient, 1);
      --scale;
    }
  }
  return DriveFilterDecimal(coefficient, false, scale);
}

// For 1.5 and 1048576 the product is 15728640 at scale 1, which equals 1572864.
std::optional<DriveFilterDecimal> DriveFilterDecimal::MultiplyBy(uint32_t factor) const {
  // 2^96 * 2^32 fits in 128 bits.
  DecimalU128 product = coefficient_ * factor;
  int scale = scale_;
  // A second pass happens only when rounding lifts the quotient from 2^96 - 1 to 2^96.
  while (product > kDecimalMaxCoefficient && scale > 0) {
    // Drop as many decimals as needed at once, so the rounding sees every dropped digit.
    int drop = 1;
    while (drop < scale && product / DecimalPowerOfTen(drop) > kDecimalMaxCoefficient)
      ++drop;
    product = DecimalDivideRounded(product, drop);
    scale -= drop;
  }
  if (product > kDecimalMaxCoefficient)
    return std::nullopt;
  return DriveFilterDecimal(product, negative_ && product != 0, scale);
}

int DriveFilterDecimal::Compare(const DriveFilterDecimal& a, const DriveFilterDecimal& b) {
  // A zero with the sign set counts as non-negative, so it equals plain zero.
  const bool a_negative = a.negative_ && a.coefficient_ != 0;
  const bool b_negative = b.negative_ && b.coefficient_ != 0;
  if (a_negative != b_negative)
    return a_negative ? -1 : 1;
  const int magnitude =
      DecimalCompareMagnitudes(a.coefficient_, a.scale_, b.coefficient_, b.scale_);
  return a_negative ? -magnitude : magnitude;
}

}  // namespace backup
