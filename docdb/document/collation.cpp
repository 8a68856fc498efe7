/*
 * Orders and matches texts under a culture name and a set of options. Compare lets CompareAscii
 * decide first and falls back on the ordinal functions when that gives up on a byte above 0x7F.
 * Those skip the common start and, where bytes cannot settle the order, let CompareUnits compare
 * UTF-16 units. Of the options, only validity and case folding steer the text comparison here, and
 * SetOptions works both out once. BsonValues go through CompareTo with this collation passed
 * along.
 */
#include "docdb/document/collation.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/lcid.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"

namespace docdb {
namespace {

struct NamedOption {
  const char* name;
  int32_t value;
};

// Parsing and printing share this table, and its order is the order of the names in
// CompareOptionsToString.
constexpr NamedOption kOptions[] = {
    {"None", 0},
    {"IgnoreCase", 1},
    {"IgnoreNonSpace", 2},
    {"IgnoreSymbols", 4},
    {"IgnoreKanaType", 8},
    {"IgnoreWidth", 16},
    {"NumericOrdering", 32},
    {"OrdinalIgnoreCase", 0x10000000},
    {"StringSort", 0x20000000},
    {"Ordinal", 0x40000000},
};

// UTF-16 code units of a UTF-8 text, optionally upper-cased character by character.
class Utf16Units {
 public:
  Utf16Units(std::string_view text, size_t pos, bool upper)
      : text_(text), pos_(pos), upper_(upper) {}
  bool Next(char16_t& unit) {
    // A character above 0xFFFF yields two units, and the second waits in pending_. Zero can mean
    // "none" because a low surrogate is at least 0xDC00.
    if (pending_ != 0) {
      unit = pending_;
      pending_ = 0;
      return true;
    }
    if (pos_ >= text_.size())
      return false;
    char32_t cp = Utf8::Next(text_, pos_);
    if (upper_)
      cp = Utf8::ToUpper(cp);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: shifted right by 10 that is 0x3D, giving
      // 0xD83D, and its low 10 bits, 0x200, give 0xDE00.
      unit = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      pending_ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit = static_cast<char16_t>(cp);
    }
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_;
  bool upper_;
  char16_t pending_ = 0;
};

// Surrogates sort below 0xE000 to 0xFFFF: U+10000 starts with unit 0xD800 and so comes before
// U+FF5E, although its UTF-8 bytes are greater. A text that runs out first is the smaller.
int CompareUnits(std::string_view a, std::string_view b, size_t start, bool upper) {
  Utf16Units x(a, start, upper), y(b, start, upper);
  for (;;) {
    char16_t u, v;
    bool has_u = x.Next(u), has_v = y.Next(v);
    if (!has_u || !has_v)
      return has_u == has_v ? 0 : (has_u ? 1 : -1);
    if (u != v)
      return u < v ? -1 : 1;
  }
}

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool ValidOptions(int32_t options) {
  constexpr int32_t kCombinable = 1 | 2 | 4 | 8 | 16 | 32 | 0x20000000;
  // These two must stand alone: 0x40000001 fails the mask test below, while 33 (1 and 32) passes.
  if (options == 0x40000000 || options == 0x10000000)
    return true;
  return (options & ~kCombinable) == 0;
}

bool IgnoresCase(int32_t options) {
  return (options & 1) != 0 || options == 0x10000000;
}

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

}  // namespace

int CompareOrdinal(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i])
    ++i;
  if (i == a.size() || i == b.size()) {
    if (a.size() == b.size())
      return 0;
    return a.size() < b.size() ? -1 : 1;
  }
  // Lead bytes below 0xE0 start characters of one or two bytes, each a single UTF-16 unit, so the
  // bytes alone decide.
  unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
  // Byte order is code point order; UTF-16 order differs only around surrogates.
  if (x < 0xE0 && y < 0xE0 && !IsContinuation(a[i]) && !IsContinuation(b[i]))
    return x < y ? -1 : 1;
  // The difference may lie inside a character: E2 82 AC and E2 82 AD differ at the third byte, so
  // step back to E2. Bytes before the difference are equal, hence one start fits both texts.
  while (i > 0 && IsContinuation(a[i]))
    --i;
  return CompareUnits(a, b, i, false);
}

int CompareOrdinalIgnoreCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i < n; ++i) {
    char x = a[i], y = b[i];
    if ((x | y) & 0x80)
      break;
    // Folding to upper case decides where the signs between 'Z' and 'a' fall: 'a' becomes 0x41 and
    // sorts before '_' at 0x5F.
    char ux = AsciiUpper(x), uy = AsciiUpper(y);
    if (ux != uy)
      return ux < uy ? -1 : 1;
  }
  if (i == n)
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  // The bytes before i are all ASCII, so i starts a character in both texts.
  return CompareUnits(a, b, i, true);
}

std::string CompareOptionsToString(CompareOptions options) {
  int32_t value = static_cast<int32_t>(options);
  for (const auto& option : kOptions) {
    if (option.value == value)
      return option.name;
  }
  std::string out;
  int32_t rest = value;
  for (const auto& option : kOptions) {
    if (option.value != 0 && (value & option.value) == option.value) {
      if (!out.empty())
        out += ", ";
      out += option.name;
      rest &= ~option.value;
    }
  }
  // A bit without a name turns the whole value into a number: 33 gives "IgnoreCase,
  // NumericOrdering", but 65 gives "65".
  if (rest != 0)
    return std::to_string(value);
  return out;
}

CompareOptions ParseCompareOptions(std::string_view text) {
  std::string_view trimmed = Trim(text);
  if (!trimmed.empty() &&
      (trimmed[0] == '-' || trimmed[0] == '+' || (trimmed[0] >= '0' && trimmed[0] <= '9'))) {
    int32_t number = 0;
    const char* begin = trimmed.data() + (trimmed[0] == '+' ? 1 : 0);
    auto res = std::from_chars(begin, trimmed.data() + trimmed.size(), number);
    // The number must use up the text and fit 32 bits, so "1x" throws. Whether its flags may be
    // combined is not checked here.
    if (res.ec == std::errc() && res.ptr == trimmed.data() + trimmed.size()) {
      return static_cast<CompareOptions>(number);
    }
    throw ArgumentException("Requested value '" + std::string(text) + "' was not found.");
  }
  int32_t value = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view part = Trim(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    bool found = false;
    for (const auto& option : kOptions) {
      if (part == option.name) {
        value |= option.value;
        found = true;
        break;
      }
    }
    // Names must match exactly, case included, and an empty part matches none, so "IgnoreCase,"
    // throws.
    if (!found)
      throw ArgumentException("Requested value '" + std::string(text) + "' was not found.");
    if (comma == std::string_view::npos)
      break;
    start = comma + 1;
  }
  return static_cast<CompareOptions>(value);
}

Collation::Collation(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    parts.push_back(text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos)
      break;
    start = slash + 1;
  }
  // A missing second part means None, and parts after the second are ignored. The split yields at
  // least one part even for empty text, so parts[0] exists.
  SetOptions(parts.size() >= 2 ? ParseCompareOptions(parts[1]) : CompareOptions::None);
  lcid_ = LCID::GetLCID(parts[0]);
  culture_ = std::string(parts[0]);
}

Collation::Collation(int32_t lcid, CompareOptions options)
    : lcid_(lcid), culture_(LCID::GetCulture(lcid)) {
  SetOptions(options);
}

void Collation::SetOptions(CompareOptions options) {
  options_ = options;
  // An invalid mix is accepted here and only reported when Compare is called on texts.
  valid_options_ = ValidOptions(static_cast<int32_t>(options));
  ignore_case_ = IgnoresCase(static_cast<int32_t>(options));
}

const Collation& Collation::Default() {
  // Built once on first use, so a later change of LCID::Current has no effect on it.
  static const Collation collation(LCID::Current(), CompareOptions::IgnoreCase);
  return collation;
}

const Collation& Collation::Binary() {
  static const Collation collation(LCID::kInvariant, CompareOptions::Ordinal);
  return collation;
}

int Collation::Compare(std::string_view left, std::string_view right) const {
  if (!valid_options_) {
    throw ArgumentException("Value of flags is invalid. (Parameter 'options')", "options");
  }
  int result;
  // False means undecided, not unequal; the full comparison then starts again from the first byte.
  if (CompareAscii(left, right, result))
    return result;
  if (ignore_case_)
    return CompareOrdinalIgnoreCase(left, right);
  return CompareOrdinal(left, right);
}

bool Collation::CompareAscii(std::string_view left, std::string_view right, int& result) const {
  if (!valid_options_)
    return false;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const size_t n = std::min(left.size(), right.size());
  size_t i = 0;
  // Eight bytes at a time; where they differ, the first differing byte is found from the bits
  // (the file formats already take the machine for little-endian).
  while (i < n) {
    unsigned char x, y;
    if (i + 8 <= n) {
      uint64_t a, b;
      std::memcpy(&a, left.data() + i, 8);
      std::memcpy(&b, right.data() + i, 8);
      uint64_t diff = a ^ b;
      // The lowest set bit lies in the first differing byte. "abcdefgh" against "abCdefgh" gives
      // 0x200000: bit 21, so byte 2.
      size_t at = diff == 0 ? 8 : static_cast<size_t>(std::countr_zero(diff)) / 8;
      // Keeps the bytes before the difference, in that example the low 16 bits. The case of 8 is
      // split off because a shift by 64 is undefined.
      uint64_t equal = at == 8 ? a : a & ((uint64_t{1} << (8 * at)) - 1);
      if ((equal & kHighBits) != 0)
        return false;
      i += at;
      if (at == 8)
        continue;
    }
    x = static_cast<unsigned char>(left[i]);
    y = static_cast<unsigned char>(right[i]);
    ++i;
    if ((x | y) & 0x80)
      return false;
    if (x == y)
      continue;
    x = FoldAscii(x);
    y = FoldAscii(y);
    // Bytes that fold alike settle nothing, so the search resumes right after them.
    if (x == y)
      continue;
    result = x < y ? -1 : 1;
    return true;
  }
  // A longer text's rest decodes to at least one character, whatever its bytes.
  result = left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
  return true;
}

int Collation::Compare(const BsonValue& left, const BsonValue& right) const {
  return left.CompareTo(right, *this);
}

bool Collation::Equals(const BsonValue& left, const BsonValue& right) const {
  return left.CompareTo(right, *this) == 0;
}

int32_t Collation::GetHashCode(const BsonValue& value) const {
  // Without case folding, or for a value that is no text, the value's own hash serves.
  if (!ignore_case_ || !value.IsString())
    return value.GetHashCode();
  // Texts equal ignoring case hash alike, as Equals under this collation needs.
  return static_cast<int32_t>(23273u + 37u * static_cast<uint32_t>(BsonType::String) +
                              FoldedNameHash(value.AsString()));
}

std::string Collation::ToString() const {
  // The text constructor reads this form back: it splits at the slash, and ParseCompareOptions
  // accepts both the list of names and a bare number.
  return culture_ + "/" + CompareOptionsToString(options_);
}

}  // namespace docdb
