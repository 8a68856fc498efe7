/*
 * Gathers small text-based crypto helpers. Salt and MD5 call OpenSSL directly and turn its
 * failures into exceptions, while string encryption and decryption are handed unchanged to
 * storage::KeyFileCipher, so the format is settled there.
 */
#include "web/crypto/crypto_string.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "storage/Store/key_file_cipher.h"

namespace web {
namespace {

constexpr char kSaltAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";
// Leaves out the terminating zero, which gives 62 characters.
constexpr size_t kSaltAlphabetSize = sizeof kSaltAlphabet - 1;
constexpr size_t kSaltLength = 32;
// The largest multiple of the alphabet's size that a byte can hold: bytes at or above it are
// drawn again, so that every character is equally likely.
constexpr unsigned kSaltAcceptBelow = 256 / kSaltAlphabetSize * kSaltAlphabetSize;

}  // namespace

std::string CryptoString::GetRndSalt() {
  std::string salt;
  salt.reserve(kSaltLength);
  unsigned char bytes[kSaltLength];
  // The accept limit is 256 / 62 * 62 = 248, so on average one byte in 32 is rejected. A single
  // batch of 32 often falls short, and the loop then draws another.
  while (salt.size() < kSaltLength) {
    if (RAND_bytes(bytes, sizeof bytes) != 1)
      throw std::runtime_error("The random source failed.");
    for (unsigned char b : bytes) {
      if (b < kSaltAcceptBelow && salt.size() < kSaltLength)
        salt += kSaltAlphabet[b % kSaltAlphabetSize];
    }
  }
  // The salt can be worked out from these bytes, so they are wiped from the stack.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return salt;
}

std::string CryptoString::EncryptString(const std::string& plain_text,
                                        const std::string& shared_secret) {
  return storage::KeyFileCipher::EncryptString(plain_text, shared_secret);
}

std::string CryptoString::DecryptString(const std::string& cipher_text,
                                        const std::string& shared_secret) {
  return storage::KeyFileCipher::DecryptString(cipher_text, shared_secret);
}

std::string CryptoString::MD5Encrypt32(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 is not available.");
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first: byte 0xAF becomes "AF".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool CryptoString::ConstantTimeEquals(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp reads a.size() bytes from both texts, so the lengths must match first.
  if (a.size() != b.size())
    return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace web
