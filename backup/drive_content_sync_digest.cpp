/*
 * Forwards a byte stream to another buffer while hashing and counting it. Bulk writes and single
 * characters both end in xsputn, which feeds the digest and the counter only with what the target
 * accepted, so Count and Md5Hex describe the same bytes.
 */
#include "backup/drive_content_sync_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace backup {

struct DigestingBuffer::Digest {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Digest() { EVP_MD_CTX_free(context); }
};

DigestingBuffer::DigestingBuffer(std::streambuf* target)
    : target_(target), digest_(std::make_unique<Digest>()) {
  // digest_ is already built when this throws, so its destructor still frees the context.
  if (digest_->context == nullptr || EVP_DigestInit_ex(digest_->context, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 digest unavailable");
}

DigestingBuffer::~DigestingBuffer() = default;

std::streamsize DigestingBuffer::xsputn(const char* data, std::streamsize size) {
  std::streamsize put = target_->sputn(data, size);
  if (put > 0) {
    // After a short write only the accepted prefix is hashed, so a caller that sends the rest
    // again does not hash bytes twice.
    EVP_DigestUpdate(digest_->context, data, static_cast<size_t>(put));
    count_ += put;
  }
  return put;
}

DigestingBuffer::int_type DigestingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return traits_type::not_eof(c);
  char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

int DigestingBuffer::sync() {
  return target_->pubsync();
}

std::string DigestingBuffer::Md5Hex() const {
  // Finalising ends a context, so a copy is finalised and the running digest can take more bytes
  // afterwards.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, digest_->context) == 1 &&
            EVP_DigestFinal_ex(copy, digest, &length) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok)
    throw std::runtime_error("MD5 digest failed");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

}  // namespace backup
