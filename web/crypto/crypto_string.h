#pragma once
// Random keys, the legacy password hash and encrypted strings. Stateless; errors are thrown,
// never logged.
#include <string>

namespace web {

class CryptoString {
 public:
  // 32 characters of "A-Za-z" then "1234567890", each drawn uniformly (rejection sampling over
  // the secure random generator).
  static std::string GetRndSalt();
  // Base64 of a random 16-byte IV and AES-256-CFB8 of the text with its one padding byte.
  // std::invalid_argument naming "plainText" or "sharedSecret".
  static std::string EncryptString(const std::string& plain_text, const std::string& shared_secret);
  static std::string DecryptString(const std::string& cipher_text,
                                   const std::string& shared_secret);
  // MD5 of the UTF-8 bytes as 32 upper-case hexadecimal digits.
  static std::string MD5Encrypt32(const std::string& text);
  // Equal texts compared in time that does not depend on where they differ.
  static bool ConstantTimeEquals(const std::string& a, const std::string& b);
};

}  // namespace web
