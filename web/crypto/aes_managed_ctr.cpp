/*
 * Builds counter mode from single-block AES encryption. The constructor loads the IV as the
 * counter and encrypts it; TransformBlock then uses up that key-stream block byte by byte and
 * moves to the next counter when it runs out. Counter, block and offset together are the stream
 * position, so one object serves one stream and calls must follow the order of the data.
 */
#include "web/crypto/aes_managed_ctr.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "storage/platform_errors.h"

namespace web {
namespace {

// ECB serves here only as the bare block transform; both directions of counter mode need just the
// encrypting one.
const EVP_CIPHER* AesEcbForKeySize(size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    case 32:
      return EVP_aes_256_ecb();
    default:
      throw storage::ArgumentError("key", "The key must be 128, 192 or 256 bits long.");
  }
}

}  // namespace

StreamCipher::StreamCipher(std::string_view key, std::string_view iv) : ecb_(nullptr) {
  const EVP_CIPHER* cipher = AesEcbForKeySize(key.size());
  // Both arguments are checked before the context is allocated, so a refusal leaves nothing to
  // free.
  if (iv.size() != counter_.size())
    throw storage::ArgumentError("iv", "The IV must be 128 bits long.");
  ecb_ = EVP_CIPHER_CTX_new();
  if (!ecb_ ||
      EVP_EncryptInit_ex(ecb_, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ecb_, 0) != 1) {
    // The destructor does not run when a constructor throws, so the context is released here; the
    // call accepts null.
    EVP_CIPHER_CTX_free(ecb_);
    throw std::runtime_error("The AES cipher could not be created.");
  }
  for (size_t i = 0; i < counter_.size(); ++i)
    counter_[i] = static_cast<uint8_t>(iv[i]);
  EncryptCounter();
}

StreamCipher::~StreamCipher() {
  EVP_CIPHER_CTX_free(ecb_);
  OPENSSL_cleanse(counter_.data(), counter_.size());
  OPENSSL_cleanse(block_.data(), block_.size());
}

void StreamCipher::EncryptCounter() {
  int written = 0;
  if (EVP_EncryptUpdate(ecb_, block_.data(), &written, counter_.data(),
                        static_cast<int>(counter_.size())) != 1 ||
      written != static_cast<int>(block_.size()))
    throw std::runtime_error("The AES block transform failed.");
  offset_ = 0;
}

void StreamCipher::IncrementNonceAndResetOffset() {
  // One 128-bit big-endian number: carry from the last byte toward the first, all ones
  // wrapping to zero.
  for (size_t i = counter_.size(); i-- > 0;) {
    // A byte that becomes zero has overflowed and carries on: 00 ff turns into 01 00.
    if (++counter_[i] != 0)
      break;
  }
  EncryptCounter();
}

void StreamCipher::TransformBlock(const uint8_t* input, size_t count, uint8_t* output) {
  for (size_t i = 0; i < count; ++i) {
    // The next block is made only when a further byte needs it, so after exactly 16 bytes the
    // counter has not moved yet.
    if (offset_ == block_.size())
      IncrementNonceAndResetOffset();
    output[i] = input[i] ^ block_[offset_++];
  }
}

// Despite the name the stream stays open, and a later call continues at the next key-stream byte.
std::string StreamCipher::TransformFinalBlock(std::string_view input) {
  std::string output(input.size(), '\0');
  TransformBlock(reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                 reinterpret_cast<uint8_t*>(output.data()));
  return output;
}

std::string AesManagedCtr::Transform(std::string_view key, std::string_view iv,
                                     std::string_view input) {
  StreamCipher cipher(key, iv);
  return cipher.TransformFinalBlock(input);
}

}  // namespace web
