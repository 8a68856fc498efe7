#pragma once
// Standard Base64 with padding and no line breaks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace docdb {

struct Base64 {
  static std::string Encode(const uint8_t* bytes, size_t count);
  static std::string Encode(const std::vector<uint8_t>& bytes) {
    return Encode(bytes.data(), bytes.size());
  }
  // White space is ignored; anything else that is not Base64 (wrong padding or length included)
  // fails with FormatException.
  static std::vector<uint8_t> Decode(std::string_view text);
};

}  // namespace docdb
