#pragma once
// A culture identifier (LCID) and compare options, with the comparison they imply. No culture
// data is applied: texts compare by UTF-16 code units, with simple upper-case folding when case is
// ignored. Immutable; shared by all threads.
#include <cstdint>
#include <string>
#include <string_view>

namespace docdb {

class BsonValue;

enum class CompareOptions : int32_t {
  None = 0,
  IgnoreCase = 1,
  IgnoreNonSpace = 2,
  IgnoreSymbols = 4,
  IgnoreKanaType = 8,
  IgnoreWidth = 16,
  NumericOrdering = 32,
  OrdinalIgnoreCase = 0x10000000,
  StringSort = 0x20000000,
  Ordinal = 0x40000000,
};
constexpr CompareOptions operator|(CompareOptions a, CompareOptions b) {
  return static_cast<CompareOptions>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr CompareOptions operator&(CompareOptions a, CompareOptions b) {
  return static_cast<CompareOptions>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}

// The options' text: one name, names joined by ", " in ascending order of value, "None" for 0,
// or the decimal number when bits without a name are set.
std::string CompareOptionsToString(CompareOptions options);
// Comma-separated option names (exact spelling, blanks around allowed) or a decimal number;
// ArgumentException otherwise.
CompareOptions ParseCompareOptions(std::string_view text);

class Collation {
 public:
  // A culture name, optionally "/" and compare options ("en-US/IgnoreCase, IgnoreWidth");
  // further "/" parts are ignored. Unknown culture: ZoltException code 0 "Invalid culture name".
  explicit Collation(std::string_view text);
  // ArgumentException "Invalid LCID code" for an identifier not in the table.
  Collation(int32_t lcid, CompareOptions options);

  // LCID::Current with IgnoreCase («/IgnoreCase» here).
  static const Collation& Default();
  // Invariant culture with Ordinal («/Ordinal»).
  static const Collation& Binary();

  int32_t LCID() const { return lcid_; }
  CompareOptions SortOptions() const { return options_; }
  const std::string& Culture() const { return culture_; }
  // An ASCII byte as Compare weighs it: letters in upper case where the collation ignores case.
  unsigned char FoldAscii(unsigned char c) const {
    return ignore_case_ && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
  }
  // Compare throws for invalid options.
  bool HasValidOptions() const { return valid_options_; }

  // -1, 0 or 1. An invalid combination of options fails here with ArgumentException.
  int Compare(std::string_view left, std::string_view right) const;
  int Compare(const std::string& left, const std::string& right) const {
    return Compare(std::string_view(left), std::string_view(right));
  }
  int Compare(const char* left, const char* right) const {
    return Compare(std::string_view(left), std::string_view(right));
  }
  // Compare where ASCII decides it: false, with `result` untouched, when the order depends on a
  // byte outside ASCII (or the options are invalid). ASCII reads as itself in any UTF-8
  // decoding, so a text of unchecked bytes (a key in a page) needs no validity check here.
  bool CompareAscii(std::string_view left, std::string_view right, int& result) const;
  int Compare(const BsonValue& left, const BsonValue& right) const;
  bool Equals(const BsonValue& left, const BsonValue& right) const;
  // Values equal under Equals hash alike: texts hash ignoring case where the collation does.
  int32_t GetHashCode(const BsonValue& value) const;

  std::string ToString() const;

 private:
  void SetOptions(CompareOptions options);

  int32_t lcid_;
  CompareOptions options_;
  std::string culture_;
  // Derived from options_ once: every key comparison asks for them.
  bool valid_options_ = true;
  bool ignore_case_ = false;
};

// Ordinal comparison of UTF-16 code units (-1, 0, 1) of two UTF-8 texts.
int CompareOrdinal(std::string_view left, std::string_view right);
// The same after the simple upper-case mapping of each character.
int CompareOrdinalIgnoreCase(std::string_view left, std::string_view right);

}  // namespace docdb
