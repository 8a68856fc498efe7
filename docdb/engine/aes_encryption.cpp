/*
 * Derives an AES-256 key and IV from a password and salt once, at construction, then decrypts runs
 * of blocks with them in CBC mode. Decrypt reuses the object's one cipher context, so calls on the
 * same object must not overlap. HashSHA1 uses neither the key nor the context.
 */
#include "docdb/engine/aes_encryption.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "docdb/document/platform_errors.h"

namespace docdb {

namespace {

// Another count gives another key and IV, so data encrypted under this one would no longer
// decrypt.
constexpr int kIterations = 1000;

}  // namespace

AesEncryption::AesEncryption(const std::string& password, const std::vector<uint8_t>& salt) {
  std::array<uint8_t, 48> derived{};
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), kIterations,
                             static_cast<int>(derived.size()), derived.data()) != 1) {
    throw InvalidOperationException("Key derivation failed");
  }
  // Of the 48 derived bytes the first 32 are the key and the last 16 the IV.
  std::copy(derived.begin(), derived.begin() + 32, key_.begin());
  std::copy(derived.begin() + 32, derived.end(), iv_.begin());
  OPENSSL_cleanse(derived.data(), derived.size());
  context_ = EVP_CIPHER_CTX_new();
  if (context_ == nullptr)
    throw InvalidOperationException("Cannot create the cipher");
}

AesEncryption::~AesEncryption() {
  OPENSSL_cleanse(key_.data(), key_.size());
  OPENSSL_cleanse(iv_.data(), iv_.size());
  EVP_CIPHER_CTX_free(context_);
}

std::vector<uint8_t> AesEncryption::Decrypt(const std::vector<uint8_t>& bytes, int offset,
                                            int count) {
  // A negative count means the rest from offset on: 64 bytes with offset 16 give 48.
  if (count < 0)
    count = static_cast<int>(bytes.size()) - offset;
  // With padding off, CBC takes only whole 16-byte blocks; a count of 0 passes and gives an empty
  // result.
  if (offset < 0 || count < 0 || count % 16 != 0 ||
      static_cast<size_t>(offset) + static_cast<size_t>(count) > bytes.size()) {
    throw ArgumentOutOfRangeException("count");
  }
  std::vector<uint8_t> plain(static_cast<size_t>(count));
  int written = 0;
  // Zero padding is not stripped on decryption: the whole block run comes back.
  if (EVP_DecryptInit_ex(context_, EVP_aes_256_cbc(), nullptr, key_.data(), iv_.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(context_, 0) != 1 ||
      EVP_DecryptUpdate(context_, plain.data(), &written, bytes.data() + offset, count) != 1 ||
      written != count) {
    throw InvalidOperationException("Decryption failed");
  }
  return plain;
}

std::array<uint8_t, 20> AesEncryption::HashSHA1(const std::string& password) {
  std::array<uint8_t, 20> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest.data());
  return digest;
}

}  // namespace docdb
