#pragma once
// A 128-bit decimal number: 96-bit unsigned magnitude, a sign and a scale of 0 to 28 (the value is
// magnitude / 10^scale). Trailing zeros of the scale are kept (1.50 stays 1.50). Results that need
// more precision than 96 bits and scale 28 allow are rounded half to even; results too large fail
// with OverflowException. Text forms are culture-independent.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace docdb {

class Decimal {
 public:
  static constexpr int kMaxScale = 28;

  constexpr Decimal() = default;
  Decimal(int32_t value);   // NOLINT: implicit like the other numbers
  Decimal(int64_t value);   // NOLINT
  Decimal(uint64_t value);  // NOLINT
  // Magnitude words (low, middle, high), sign and scale; a scale above 28 is an argument error.
  Decimal(uint32_t lo, uint32_t mid, uint32_t hi, bool negative, uint8_t scale);

  // The double rounded to 15 significant digits (ties to even), trailing zeros removed; a NaN, an
  // infinity or a magnitude beyond the decimal range fails with OverflowException.
  static Decimal FromDouble(double value);
  // The four 32-bit words of the stored form (magnitude low, middle, high, then the flags word with
  // the sign in bit 31 and the scale in bits 16-23). Any other flags word fails with
  // ArgumentException "Decimal constructor requires an array or span of four valid decimal bytes.".
  static Decimal FromBits(const std::array<int32_t, 4>& bits);
  std::array<int32_t, 4> GetBits() const;

  // Invariant number text: blanks around, a leading sign, digits with "," group separators and one
  // "." point. Excess digits are rounded half to even; FormatException / OverflowException.
  static Decimal Parse(std::string_view text);
  static bool TryParse(std::string_view text, Decimal& result);

  // All digits with the point at the scale, "-" when negative and not zero, no exponent.
  std::string ToString() const;

  double ToDouble() const;
  // Drops the fraction (towards zero); OverflowException outside the range.
  int64_t ToInt64Truncated() const;
  // Rounds half to even; OverflowException outside the range.
  int64_t ToInt64Rounded() const;
  int32_t ToInt32Rounded() const;

  bool IsZero() const { return lo_ == 0 && mid_ == 0 && hi_ == 0; }
  bool IsNegative() const { return negative_ && !IsZero(); }
  int Scale() const { return scale_; }
  uint32_t Low() const { return lo_; }
  uint32_t Mid() const { return mid_; }
  uint32_t High() const { return hi_; }
  bool SignBit() const { return negative_; }

  Decimal operator-() const;
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  // DivideByZeroException for a zero divisor.
  friend Decimal operator/(const Decimal& a, const Decimal& b);

  // Numeric order: 1.0 and 1.00 are equal, -0 equals 0.
  static int Compare(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) { return Compare(a, b) == 0; }
  friend auto operator<=>(const Decimal& a, const Decimal& b) { return Compare(a, b) <=> 0; }

  // The sign of a - b, exact (no rounding of either side). b must be finite.
  static int CompareExact(const Decimal& a, double b);

  // Equal for numerically equal values (1.0 and 1.00 hash alike).
  int32_t GetHashCode() const;

  static const Decimal& MaxValue();
  static const Decimal& MinValue();

 private:
  uint32_t lo_ = 0, mid_ = 0, hi_ = 0;
  uint8_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace docdb
