#pragma once
// AES in counter mode as the console's encrypted forms use it: the whole 16-byte block is the
// counter, incremented as one big-endian number and wrapping to zero; key-stream block n is
// AES(iv + n); no padding. A StreamCipher may be fed in pieces of any length.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

class StreamCipher {
 public:
  // key: 16, 24 or 32 bytes; iv: 16 bytes. std::invalid_argument naming "key" or "iv".
  StreamCipher(std::string_view key, std::string_view iv);
  ~StreamCipher();
  StreamCipher(const StreamCipher&) = delete;
  StreamCipher& operator=(const StreamCipher&) = delete;

  // Writes input XOR key stream; the position carries over between calls.
  void TransformBlock(const uint8_t* input, size_t count, uint8_t* output);
  std::string TransformFinalBlock(std::string_view input);
  void IncrementNonceAndResetOffset();

 private:
  // The key-stream block of the current counter, read from its first byte.
  void EncryptCounter();

  EVP_CIPHER_CTX* ecb_;
  std::array<uint8_t, 16> counter_;
  std::array<uint8_t, 16> block_;
  size_t offset_ = 0;
};

class AesManagedCtr {
 public:
  // Encrypts or decrypts (the same operation) the whole input.
  static std::string Transform(std::string_view key, std::string_view iv, std::string_view input);
};

}  // namespace web
