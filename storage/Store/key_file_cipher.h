#pragma once
// The cipher of the encrypted service-account file: AES-256 in CFB mode with 8-bit feedback
// under a fresh random 16-byte IV, PKCS#7 padding over 1-byte blocks (always one byte 0x01),
// the result Base64 of IV + cipher bytes. The key is the UTF-8 bytes of a 32-character secret.
// This format is what stored key files hold; it is not to change.
#include <string>

namespace storage {

class KeyFileCipher {
 public:
  // Empty text: ArgumentNullError "plainText"; a secret not of 32 characters: "sharedSecret".
  static std::string EncryptString(const std::string& plain_text, const std::string& shared_secret);
  // Base64, length and padding errors raise (a wrong secret normally fails the padding test).
  static std::string DecryptString(const std::string& cipher_text,
                                   const std::string& shared_secret);
};

}  // namespace storage
