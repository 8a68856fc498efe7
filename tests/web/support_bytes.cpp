/*
 * Converts bytes to hexadecimal text and back, reporting malformed input as a test failure.
 */
#include "support_bytes.h"

#include <gtest/gtest.h>

namespace web::test_util {

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    // Without the cast a byte from 0x80 up could be negative and index outside kDigits.
    unsigned char u = static_cast<unsigned char>(c);
    hex += kDigits[u >> 4];
    hex += kDigits[u & 15];
  }
  return hex;
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  // Holds the first digit of a pair, or -1 between pairs: "4a" stores 4, then appends 4 * 16 + 10
  // = 74.
  int high = -1;
  for (char c : hex) {
    if (c == ' ')
      continue;
    int value = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (value < 0) {
      ADD_FAILURE() << "not a hexadecimal digit: " << c;
      return {};
    }
    if (high < 0) {
      high = value;
    } else {
      bytes += static_cast<char>(high * 16 + value);
      high = -1;
    }
  }
  if (high >= 0)
    ADD_FAILURE() << "an odd number of hexadecimal digits";
  return bytes;
}

}  // namespace web::test_util
