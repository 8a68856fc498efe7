#pragma once
// The filter language's numbers: a 96-bit unsigned coefficient, a sign and a power-of-ten scale
// from 0 to 28, so that 1.5 MB is exactly 1572864 and 1.50 equals 1.5. Values are immutable;
// nothing here throws.
#include <cstdint>
#include <optional>
#include <string_view>

namespace backup {

class DriveFilterDecimal {
 public:
  static constexpr int kMaxScale = 28;

  constexpr DriveFilterDecimal() = default;
  static DriveFilterDecimal FromInteger(int64_t value);
  // Digits 0-9 with at most one full stop among or after them ("12", "12.5", "3."). Digits
  // beyond the precision are rounded half to even; none for other text and for values above
  // 2^96 - 1.
  static std::optional<DriveFilterDecimal> Parse(std::string_view text);

  // The exact product, rounded to fewer decimals when the coefficient would not fit; none when
  // even the integer product does not.
  std::optional<DriveFilterDecimal> MultiplyBy(uint32_t factor) const;

  // Negative, 0 or positive by numeric value.
  static int Compare(const DriveFilterDecimal& a, const DriveFilterDecimal& b);

 private:
  constexpr DriveFilterDecimal(unsigned __int128 coefficient, bool negative, int scale)
      : coefficient_(coefficient), negative_(negative), scale_(scale) {}

  unsigned __int128 coefficient_ = 0;  // at most 2^96 - 1
  bool negative_ = false;
  int scale_ = 0;  // value = coefficient / 10^scale
};

}  // namespace backup
