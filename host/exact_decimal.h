#pragma once
// A base-10 number held exactly as digits and a scale, so that 12.34 is 12.34 and 12.340
// keeps its three decimals when written back. Enough for settings values: up to 30 digits, of
// which up to 30 after the point; Parse refuses longer texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

class ExactDecimal {
 public:
  constexpr ExactDecimal() = default;
  constexpr ExactDecimal(int64_t whole) : units_(whole), scale_(0) {}  // NOLINT: implicit
  // An optional sign, digits with an optional "." and an optional exponent; blanks around.
  static std::optional<ExactDecimal> Parse(std::string_view text);

  // The digits it carries, "." as the separator: 12.5, 12.340, -3.
  std::string ToString() const;
  // Whether no non-zero digit stands after the given number of decimals.
  bool HasAtMostDecimals(int decimals) const;
  // Truncated toward zero after multiplying by factor.
  int64_t MultiplyTruncate(int64_t factor) const;
  double ToDouble() const;

  friend bool operator==(const ExactDecimal& a, const ExactDecimal& b) {
    return Compare(a, b) == 0;
  }
  friend bool operator<(const ExactDecimal& a, const ExactDecimal& b) { return Compare(a, b) < 0; }
  friend bool operator<=(const ExactDecimal& a, const ExactDecimal& b) {
    return Compare(a, b) <= 0;
  }
  friend bool operator>(const ExactDecimal& a, const ExactDecimal& b) { return Compare(a, b) > 0; }
  friend bool operator>=(const ExactDecimal& a, const ExactDecimal& b) {
    return Compare(a, b) >= 0;
  }

 private:
  static int Compare(const ExactDecimal& a, const ExactDecimal& b);
  __int128 units_ = 0;  // value = units_ / 10^scale_
  int scale_ = 0;
};

}  // namespace host
