#pragma once
// URL-safe Base64 decoding ("-" for "+", "_" for "/", padding optional). A length of 1 modulo 4
// or any other character throws FormatError.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace web {

class FormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class UrlBase64 {
 public:
  static std::string Decode(std::string_view text);
};

class WebEncoders {
 public:
  static std::string Base64UrlDecode(std::string_view input);
  // std::invalid_argument (naming the parameter) for a range that does not fit.
  static std::string Base64UrlDecode(std::string_view input, int offset, int count);
  static int GetArraySizeRequiredToDecode(int count);
  // 0, 2 or 1 for a remainder of 0, 2 or 3; FormatError for 1.
  static int GetNumBase64PaddingCharsToAddForDecode(int count);
};

}  // namespace web
