#pragma once
// Percent-encoding of a path segment, query value or form value: RFC 3986's unreserved
// characters are kept, every other byte becomes %XX.
#include <cctype>
#include <string>
#include <string_view>

namespace google {

inline std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace google
