#pragma once
// The value types that the mapper stores through its built-in custom conversions (besides the
// date-time with offset and the time span of interpreter_value.h), and the text rule of every
// stored text. Plain values; no state is shared.
#include <cstdint>
#include <string>
#include <string_view>

namespace docdb {

// A URI as it was given; absolute when it starts with a scheme followed by a colon.
class Uri {
 public:
  Uri() = default;
  explicit Uri(std::string text) : text_(std::move(text)) {}
  const std::string& OriginalString() const { return text_; }
  bool IsAbsoluteUri() const;
  // The scheme and host in lower case, and "/" for an authority without a path; the text
  // unchanged for a relative URI.
  std::string AbsoluteUri() const;
  friend bool operator==(const Uri&, const Uri&) = default;

 private:
  std::string text_;
};

// A regular expression: its pattern and option flags (IgnoreCase 1, Multiline 2, ExplicitCapture
// 4, Compiled 8, Singleline 16, IgnorePatternWhitespace 32, RightToLeft 64, ECMAScript 256,
// CultureInvariant 512).
struct RegexValue {
  static constexpr int32_t kIgnoreCase = 1;
  std::string pattern;
  int32_t options = 0;
  friend bool operator==(const RegexValue&, const RegexValue&) = default;
};

// The text without leading and trailing Unicode white space.
std::string_view TrimText(std::string_view text);

}  // namespace docdb
