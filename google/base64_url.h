#pragma once
// Base64 in the URL-safe alphabet as Google uses it: JWT segments and raw Gmail messages
// (padding dropped on encoding), Directory photo data (padding written "*" or ".").
#include <optional>
#include <string>
#include <string_view>

namespace google {

class Base64Url {
 public:
  // URL-safe alphabet, no padding.
  static std::string Encode(std::string_view bytes);
  // Accepts both alphabets, with or without padding, where "=", "*" and "." all count as
  // padding; none for any other character or an impossible length.
  static std::optional<std::string> Decode(std::string_view text);
};

}  // namespace google
