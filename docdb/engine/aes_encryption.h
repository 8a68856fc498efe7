#pragma once
// The page cipher of version-7 files, used only to read them for the upgrade: AES-256 in CBC
// mode with zero padding, key and IV derived from the password and the file's 16-byte salt
// (PBKDF2-HMAC-SHA1, 1000 iterations). Every page is decrypted on its own from the same IV.
// Not thread-safe.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace docdb {

class AesEncryption {
 public:
  AesEncryption(const std::string& password, const std::vector<uint8_t>& salt);
  ~AesEncryption();
  AesEncryption(const AesEncryption&) = delete;
  AesEncryption& operator=(const AesEncryption&) = delete;

  // The decryption of `count` bytes from `offset` (-1: to the array's end); the count must be a
  // multiple of 16.
  std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& bytes, int offset = 0, int count = -1);
  // The SHA-1 digest of the password's UTF-8 bytes.
  static std::array<uint8_t, 20> HashSHA1(const std::string& password);

 private:
  EVP_CIPHER_CTX* context_ = nullptr;
  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, 16> iv_{};
};

}  // namespace docdb
