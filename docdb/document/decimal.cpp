/*
 * Does decimal arithmetic by widening magnitudes to 256-bit integers and then rounding the wide
 * result back. Operands are brought to a common scale or multiplied in Big, and Reduce drops
 * digits until the result fits a Decimal or throws; addition, multiplication, division, text
 * parsing and FromDouble share it. Division first builds its quotient digit by digit in 128 bits.
 * Compare also works in Big, without rounding. The sign is stored apart from the magnitude, so a
 * zero may carry a sign bit; ToString, the integer conversions and Compare ask IsNegative, which
 * ignores it.
 */
#include "docdb/document/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

using u128 = unsigned __int128;
constexpr u128 kMax96 = (static_cast<u128>(1) << 96) - 1;

// A non-negative integer of up to 256 bits, little-endian 32-bit words: room for a 96-bit
// magnitude scaled by up to 10^48 or the product of two magnitudes.
struct Big {
  uint32_t w[8] = {};

  static Big From(u128 v) {
    Big b;
    for (int i = 0; i < 4; ++i)
      b.w[i] = static_cast<uint32_t>(v >> (32 * i));
    return b;
  }
  bool IsZero() const {
    for (uint32_t x : w)
      if (x)
        return false;
    return true;
  }
  bool Fits96() const {
    for (int i = 3; i < 8; ++i)
      if (w[i])
        return false;
    return true;
  }
  // Reads the low four words only, so the upper ones must be empty; Reduce calls it once Fits96
  // holds.
  u128 Low128() const {
    u128 v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 32) | w[i];
    return v;
  }
  // False when the result does not fit in 256 bits.
  bool MulSmall(uint32_t m) {
    uint64_t carry = 0;
    for (uint32_t& x : w) {
      // At most (2^32-1)^2 + (2^32-1), which fits 64 bits. On overflow the words are left holding
      // the product modulo 2^256.
      uint64_t t = static_cast<uint64_t>(x) * m + carry;
      x = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    return carry == 0;
  }
  void AddSmall(uint32_t a) {
    uint64_t carry = a;
    for (uint32_t& x : w) {
      if (!carry)
        break;
      uint64_t t = static_cast<uint64_t>(x) + carry;
      x = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  // Long division from the top word down: leaves the quotient in place and returns the remainder,
  // so DivSmall(10) removes and yields the last decimal digit. As rem stays below d, each partial
  // quotient fits 32 bits. d must not be zero.
  uint32_t DivSmall(uint32_t d) {
    uint64_t rem = 0;
    for (int i = 7; i >= 0; --i) {
      uint64_t cur = (rem << 32) | w[i];
      w[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<uint32_t>(rem);
  }
  // False when bits are lost.
  bool ShiftLeft(int bits) {
    while (bits > 0) {
      // Steps of at most 31 keep both shift counts between 1 and 31, since shifting a 32-bit word
      // by 32 is undefined. A shift by 40 runs as 31 and then 9.
      int step = std::min(bits, 31);
      uint32_t carry = 0;
      for (uint32_t& x : w) {
        uint32_t next = x >> (32 - step);
        x = (x << step) | carry;
        carry = next;
      }
      if (carry)
        return false;
      bits -= step;
    }
    return true;
  }
  static int Compare(const Big& a, const Big& b) {
    for (int i = 7; i >= 0; --i) {
      if (a.w[i] != b.w[i])
        return a.w[i] < b.w[i] ? -1 : 1;
    }
    return 0;
  }
  static Big Add(const Big& a, const Big& b) {
    Big r;
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
      uint64_t t = static_cast<uint64_t>(a.w[i]) + b.w[i] + carry;
      r.w[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    return r;
  }
  static Big Sub(const Big& a, const Big& b) {  // a >= b
    Big r;
    int64_t borrow = 0;
    for (int i = 0; i < 8; ++i) {
      int64_t t = static_cast<int64_t>(a.w[i]) - b.w[i] - borrow;
      // A negative difference borrows 2^32 from the next word: 0 - 1 stores 0xFFFFFFFF and passes
      // on a borrow of 1.
      borrow = t < 0;
      r.w[i] = static_cast<uint32_t>(t + (borrow ? (int64_t{1} << 32) : 0));
    }
    return r;
  }
  static Big Mul(const Big& a, const Big& b) {  // operands below 2^128
    Big r;
    for (int i = 0; i < 4; ++i) {
      uint64_t carry = 0;
      for (int j = 0; j < 4; ++j) {
        // The sum peaks at (2^32-1)^2 + 2 * (2^32-1) = 2^64-1, so t cannot overflow.
        uint64_t t = static_cast<uint64_t>(a.w[i]) * b.w[j] + r.w[i + j] + carry;
        r.w[i + j] = static_cast<uint32_t>(t);
        carry = t >> 32;
      }
      // Row i is the first to reach word i + 4, so the carry is assigned, not added.
      r.w[i + 4] = static_cast<uint32_t>(carry);
    }
    return r;
  }
};

// Brings a magnitude with a scale into range (96 bits, scale <= 28), rounding half to even;
// sticky tells that non-zero digits were already dropped below the magnitude's last digit.
Decimal Reduce(Big m, int scale, bool negative, bool sticky = false) {
  int last = -1;  // digit dropped last, -1 when none
  // The digit dropped last decides the rounding; earlier non-zero ones only set sticky. At scale
  // 30, 1250 drops 0 and then 5, an exact tie, and stays at the even 12, while 1251 drops 1 and
  // then 5 and becomes 13.
  while (!m.Fits96() || scale > Decimal::kMaxScale) {
    // No fraction digit is left to give up, so dropping another would lose part of the integer.
    if (scale <= 0)
      throw OverflowException("Value was either too large or too small for a Decimal.");
    if (last > 0)
      sticky = true;
    last = static_cast<int>(m.DivSmall(10));
    --scale;
  }
  if (last > 5 || (last == 5 && (sticky || (m.w[0] & 1)))) {
    m.AddSmall(1);
    if (!m.Fits96()) {  // 2^96 is not a multiple of ten: one more rounding step
      if (scale <= 0)
        throw OverflowException("Value was either too large or too small for a Decimal.");
      // m is exactly 2^96 = 79228162514264337593543950336 here, so d is 6 and the magnitude
      // becomes 7922816251426433759354395034 with one decimal fewer.
      int d = static_cast<int>(m.DivSmall(10));
      --scale;
      if (d >= 5)
        m.AddSmall(1);
    }
  }
  u128 v = m.Low128();
  return Decimal(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32),
                 static_cast<uint32_t>(v >> 64), negative, static_cast<uint8_t>(scale));
}

u128 Magnitude(const Decimal& d) {
  return (static_cast<u128>(d.High()) << 64) | (static_cast<u128>(d.Mid()) << 32) | d.Low();
}

// Rewrites the magnitude with to_scale decimals, leaving the value unchanged: 1.5 (15, scale 1) at
// scale 3 is 1500. At most 28 factors of ten on 96 bits stay below 2^190, so neither MulSmall here
// nor a later Big::Add can overflow.
Big Scaled(const Decimal& d, int to_scale) {
  Big b = Big::From(Magnitude(d));
  for (int s = d.Scale(); s < to_scale; ++s)
    b.MulSmall(10);
  return b;
}

// Equal signs add the magnitudes. Different signs subtract the smaller from the larger, as
// Big::Sub requires, and the result takes the sign of the larger.
Decimal AddSigned(const Decimal& a, const Decimal& b, bool negate_b) {
  int scale = std::max(a.Scale(), b.Scale());
  Big x = Scaled(a, scale), y = Scaled(b, scale);
  bool na = a.SignBit(), nb = b.SignBit() != negate_b;
  if (na == nb)
    return Reduce(Big::Add(x, y), scale, na);
  int c = Big::Compare(x, y);
  // Opposite equal values give a zero with a clear sign bit that keeps the common scale: 1.5 -
  // 1.50 is 0.00.
  if (c == 0)
    return Decimal(0, 0, 0, false, static_cast<uint8_t>(scale));
  return c > 0 ? Reduce(Big::Sub(x, y), scale, na) : Reduce(Big::Sub(y, x), scale, nb);
}

std::string MagnitudeDigits(u128 v) {
  if (v == 0)
    return "0";
  // The largest u128 has 39 digits. They come out last digit first and are reversed below.
  char buf[40];
  int n = 0;
  while (v) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::string s(n, '0');
  for (int i = 0; i < n; ++i)
    s[i] = buf[n - 1 - i];
  return s;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// 0 read, 1 not a number text, 2 beyond the decimal range.
int ParseDecimal(std::string_view text, Decimal& result) {
  size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i]))
    ++i;
  while (n > i && IsBlank(text[n - 1]))
    --n;
  bool negative = false, has_sign = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    has_sign = true;
    ++i;
  }
  std::string digits;  // significant digits, leading zeros dropped
  int scale = 0;
  bool any_digit = false, point = false;
  // Collects digits and scale together. Zeros after the point count towards the scale even before
  // the first significant digit: "00.05" gives digits "5" and scale 2.
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (digits.empty() && c == '0') {
        if (point)
          ++scale;
        continue;
      }
      digits.push_back(c);
      if (point)
        ++scale;
    } else if (c == ',' && !point && any_digit) {
      // Commas are skipped anywhere between the first digit and the point, whatever the group
      // sizes: "1,2,34" reads as 1234.
      continue;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // One trailing sign is accepted if there was no leading one: "5-" is -5, but "-5-" stops here
  // with i short of n and is rejected.
  if (i < n && !has_sign && (text[i] == '-' || text[i] == '+') && i + 1 == n) {
    negative = text[i] == '-';
    ++i;
  }
  if (!any_digit || i != n)
    return 1;
  // Digits before the point; negative for small fractions, as 0.001 gives 1 - 3 = -2. The largest
  // Decimal has 29 digits.
  int int_digits = static_cast<int>(digits.size()) - scale;
  if (int_digits > 29)
    return 2;
  bool sticky = false;
  constexpr size_t kKeep = 70;
  // Seventy digits fit in Big (10^70 < 2^233); the rest matter only as sticky. With at most 29
  // integer digits the remaining scale is at least 41, so Reduce still has digits to drop and
  // rounds with sticky in view.
  if (digits.size() > kKeep) {
    for (size_t k = kKeep; k < digits.size(); ++k)
      sticky |= digits[k] != '0';
    scale -= static_cast<int>(digits.size() - kKeep);
    digits.resize(kKeep);
  }
  Big m;
  for (char c : digits) {
    m.MulSmall(10);
    m.AddSmall(static_cast<uint32_t>(c - '0'));
  }
  try {
    result = Reduce(m, scale, negative, sticky);
  } catch (const OverflowException&) {
    return 2;
  }
  return 0;
}

}  // namespace

Decimal::Decimal(int32_t value) : Decimal(static_cast<int64_t>(value)) {}

Decimal::Decimal(int64_t value) {
  // Negating as unsigned gives INT64_MIN its magnitude 2^63 without signed overflow.
  uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  lo_ = static_cast<uint32_t>(m);
  mid_ = static_cast<uint32_t>(m >> 32);
  negative_ = value < 0;
}

Decimal::Decimal(uint64_t value) {
  lo_ = static_cast<uint32_t>(value);
  mid_ = static_cast<uint32_t>(value >> 32);
}

Decimal::Decimal(uint32_t lo, uint32_t mid, uint32_t hi, bool negative, uint8_t scale)
    : lo_(lo), mid_(mid), hi_(hi), scale_(scale), negative_(negative) {
  if (scale > kMaxScale)
    throw ArgumentOutOfRangeException(
        "scale", "Decimal's scale value must be between 0 and 28, inclusive. (Parameter 'scale')");
}

Decimal Decimal::FromDouble(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 7.9228162514264338e28) {
    throw OverflowException("Value was either too large or too small for a Decimal.");
  }
  if (value == 0)
    return Decimal();
  char buf[64];
  // Precision 14 means one digit before the point and 14 after it, 15 significant digits in all.
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific, 14);
  std::string_view text(buf, res.ptr - buf);
  bool negative = text[0] == '-';
  if (negative)
    text.remove_prefix(1);
  // d.dddddddddddddde[+-]XX
  size_t e = text.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (text[i] != '.')
      digits.push_back(text[i]);
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so the plus is skipped.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // 1234.5 prints as 1.23450000000000e+03: 15 digits, so the scale is 14 - 3 = 11, and removing
  // ten zeros leaves 12345 with scale 1.
  int scale = static_cast<int>(digits.size()) - 1 - exponent;
  while (scale > 0 && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  Big m;
  for (char c : digits) {
    m.MulSmall(10);
    m.AddSmall(static_cast<uint32_t>(c - '0'));
  }
  // Large values arrive with a negative scale: 1e20 is 10^14 with scale -6 and is multiplied by
  // 10^6.
  for (; scale < 0; ++scale)
    m.MulSmall(10);
  Decimal d = Reduce(m, scale, negative);
  // Rounding at scale 28 may leave trailing zeros again.
  u128 v = Magnitude(d);
  int s = d.Scale();
  while (s > 0 && v != 0 && v % 10 == 0) {
    v /= 10;
    --s;
  }
  // A value too small for scale 28, such as -1e-40, becomes a plain zero without sign or scale.
  if (v == 0)
    return Decimal();
  return Decimal(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32),
                 static_cast<uint32_t>(v >> 64), negative, static_cast<uint8_t>(s));
}

Decimal Decimal::FromBits(const std::array<int32_t, 4>& bits) {
  uint32_t flags = static_cast<uint32_t>(bits[3]);
  uint32_t scale = (flags >> 16) & 0xFF;
  // The mask covers all bits outside the sign and the scale byte. Rejecting them means GetBits
  // returns the same four words for every accepted input.
  if ((flags & 0x7F00FFFF) != 0 || scale > kMaxScale) {
    throw ArgumentException(
        "Decimal constructor requires an array or span of four valid decimal bytes.");
  }
  return Decimal(static_cast<uint32_t>(bits[0]), static_cast<uint32_t>(bits[1]),
                 static_cast<uint32_t>(bits[2]), (flags & 0x80000000u) != 0,
                 static_cast<uint8_t>(scale));
}

std::array<int32_t, 4> Decimal::GetBits() const {
  uint32_t flags = (static_cast<uint32_t>(scale_) << 16) | (negative_ ? 0x80000000u : 0);
  return {static_cast<int32_t>(lo_), static_cast<int32_t>(mid_), static_cast<int32_t>(hi_),
          static_cast<int32_t>(flags)};
}

// result keeps its old value on failure, because ParseDecimal assigns it only after Reduce has
// succeeded.
bool Decimal::TryParse(std::string_view text, Decimal& result) {
  return ParseDecimal(text, result) == 0;
}

Decimal Decimal::Parse(std::string_view text) {
  Decimal result;
  int status = ParseDecimal(text, result);
  if (status == 2)
    throw OverflowException("Value was either too large or too small for a Decimal.");
  if (status == 1) {
    throw FormatException("The input string '" + std::string(text) +
                          "' was not in a correct format.");
  }
  return result;
}

std::string Decimal::ToString() const {
  std::string digits = MagnitudeDigits(Magnitude(*this));
  size_t scale = scale_;
  std::string out;
  out.reserve(digits.size() + scale + 3);
  if (IsNegative())
    out.push_back('-');
  // No integer digits: magnitude 5 with scale 2 is padded to 0.05, and zero with scale 2 prints as
  // 0.00.
  if (digits.size() <= scale) {
    out.append("0.");
    out.append(scale - digits.size(), '0');
    out.append(digits);
  } else {
    out.append(digits, 0, digits.size() - scale);
    if (scale > 0) {
      out.push_back('.');
      out.append(digits, digits.size() - scale, scale);
    }
  }
  return out;
}

// Goes through text because from_chars rounds correctly to the nearest double, which CompareExact
// relies on.
double Decimal::ToDouble() const {
  std::string text = ToString();
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int64_t Decimal::ToInt64Truncated() const {
  u128 v = Magnitude(*this);
  for (int s = 0; s < scale_; ++s)
    v /= 10;
  // The negative side admits one more magnitude, 2^63, for INT64_MIN; the unsigned negation below
  // handles it without overflow.
  if (IsNegative() ? v > (static_cast<u128>(1) << 63) : v > static_cast<u128>(INT64_MAX)) {
    throw OverflowException("Value was either too large or too small for an Int64.");
  }
  return IsNegative() ? static_cast<int64_t>(0 - static_cast<uint64_t>(v))
                      : static_cast<int64_t>(v);
}

int64_t Decimal::ToInt64Rounded() const {
  u128 v = Magnitude(*this);
  int last = -1;
  bool sticky = false;
  // Same last-digit and sticky rule as Reduce: 2.5 gives 2, 3.5 gives 4, and 2.51 gives 3.
  for (int s = 0; s < scale_; ++s) {
    if (last > 0)
      sticky = true;
    last = static_cast<int>(v % 10);
    v /= 10;
  }
  if (last > 5 || (last == 5 && (sticky || (v & 1))))
    ++v;
  // Checked after rounding, since 9223372036854775807.5 rounds up to 2^63 and leaves the range.
  if (IsNegative() ? v > (static_cast<u128>(1) << 63) : v > static_cast<u128>(INT64_MAX)) {
    throw OverflowException("Value was either too large or too small for an Int64.");
  }
  return IsNegative() ? static_cast<int64_t>(0 - static_cast<uint64_t>(v))
                      : static_cast<int64_t>(v);
}

int32_t Decimal::ToInt32Rounded() const {
  int64_t v;
  try {
    v = ToInt64Rounded();
  } catch (const OverflowException&) {
    // Any value above INT32_MAX will do: it makes the check below report the failure as an Int32
    // overflow.
    v = INT64_MAX;
  }
  if (v < INT32_MIN || v > INT32_MAX) {
    throw OverflowException("Value was either too large or too small for an Int32.");
  }
  return static_cast<int32_t>(v);
}

Decimal Decimal::operator-() const {
  Decimal d = *this;
  d.negative_ = !negative_;
  return d;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
  return AddSigned(a, b, false);
}
Decimal operator-(const Decimal& a, const Decimal& b) {
  return AddSigned(a, b, true);
}

// The product stays below 2^192 and its scale is at most 56; Reduce brings both into range. 1.50 *
// 2.0 is 3000 with scale 3, so 3.000.
Decimal operator*(const Decimal& a, const Decimal& b) {
  Big p = Big::Mul(Big::From(Magnitude(a)), Big::From(Magnitude(b)));
  return Reduce(p, a.Scale() + b.Scale(), a.SignBit() != b.SignBit());
}

Decimal operator/(const Decimal& a, const Decimal& b) {
  u128 divisor = Magnitude(b);
  if (divisor == 0)
    throw DivideByZeroException();
  bool negative = a.SignBit() != b.SignBit();
  u128 dividend = Magnitude(a);
  u128 q = dividend / divisor, r = dividend % divisor;
  int scale = a.Scale() - b.Scale();
  // Add digits while the division is inexact (or the scale is negative) and they fit.
  while ((r != 0 || scale < 0) && scale < Decimal::kMaxScale) {
    // Ensures that q * 10 + 9 still fits 96 bits. r is below the divisor, so r * 10 fits easily in
    // 128 bits.
    if (q > (kMax96 - 9) / 10)
      break;
    r *= 10;
    // Long division, one decimal per pass: 1 / 8 goes 1, 12, 125 and ends at scale 3. For 5 / 0.01
    // the scale starts at -2 and two passes make 500.
    q = q * 10 + r / divisor;
    r %= divisor;
    ++scale;
  }
  Big m = Big::From(q);
  if (r != 0) {
    // Compares the remainder with half the divisor: 2 / 3 ends with r = 2, and 4 > 3 rounds the
    // last digit up to 7.
    u128 twice = r * 2;
    if (twice > divisor || (twice == divisor && (q & 1)))
      m.AddSmall(1);
  }
  // Still negative only if the loop above ran out of room for another digit.
  for (; scale < 0; ++scale) {
    if (!m.MulSmall(10) || !m.Fits96())
      throw OverflowException("Value was either too large or too small for a Decimal.");
  }
  return Reduce(m, scale, negative);
}

int Decimal::Compare(const Decimal& a, const Decimal& b) {
  bool na = a.IsNegative(), nb = b.IsNegative();
  if (a.IsZero() && b.IsZero())
    return 0;
  if (na != nb)
    return na ? -1 : 1;
  // Both magnitudes are brought to the larger scale, so 1.5 and 1.50 compare as 150 and 150. For
  // negatives the larger magnitude is the smaller number.
  int scale = std::max(a.Scale(), b.Scale());
  int c = Big::Compare(Scaled(a, scale), Scaled(b, scale));
  return na ? -c : c;
}

int Decimal::CompareExact(const Decimal& a, double b) {
  double ad = a.ToDouble();  // correctly rounded, so a strict difference of doubles is exact
  if (b < ad)
    return 1;
  if (b > ad)
    return -1;
  if (b == 0)
    return 0;  // ad == 0 only when a is zero
  // b equals the double nearest to a: compare a = N / 10^s with b = M * 2^E exactly.
  int exponent;
  // The fraction lies in [0.5, 1), so scaling by 2^53 gives an integer exactly.
  double fraction = std::frexp(std::fabs(b), &exponent);
  uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  Big left = Big::From(m);  // M * 10^s (* 2^E when E >= 0)
  for (int s = 0; s < a.Scale(); ++s)
    left.MulSmall(10);
  Big right = Big::From(Magnitude(a));  // N (* 2^-E when E < 0)
  // Shifting the side that keeps the exponent non-negative avoids fractions. As b is the double
  // nearest to a, both sides are almost equal and stay below 2^148, so no bits are lost.
  if (exponent >= 0) {
    left.ShiftLeft(exponent);
  } else {
    right.ShiftLeft(-exponent);
  }
  // For a = 0.1 and b = 0.1, right is 2^56 = 72057594037927936 and left is 7205759403792794 * 10 =
  // 72057594037927940, so a is the smaller.
  int c = Big::Compare(right, left);  // |a| against |b|
  return b < 0 ? -c : c;
}

int32_t Decimal::GetHashCode() const {
  u128 v = Magnitude(*this);
  if (v == 0)
    return 0;
  // Strips trailing decimals so that equal values hash alike: 1.0 and 1.00 both become 1 with
  // scale 0. Zero returned above whatever its sign or scale.
  int s = scale_;
  while (s > 0 && v % 10 == 0) {
    v /= 10;
    --s;
  }
  uint64_t h = static_cast<uint64_t>(v) * 31 + static_cast<uint64_t>(v >> 64);
  h = h * 31 + static_cast<uint64_t>(s) * 2 + (negative_ ? 1 : 0);
  return static_cast<int32_t>(h ^ (h >> 32));
}

const Decimal& Decimal::MaxValue() {
  // Built on the first call, so static initializers elsewhere can use it in any order.
  static const Decimal value(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, false, 0);
  return value;
}

const Decimal& Decimal::MinValue() {
  static const Decimal value(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, true, 0);
  return value;
}

}  // namespace docdb
