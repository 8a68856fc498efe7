#include "docdb/engine/aes_stream.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/derived_key_cache.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {
namespace {

constexpr int kIterations = 1000;
constexpr int kDerivedSize = 48;  // 32 key bytes; the last 16 would be an IV, which ECB ignores

// The fixed plain text whose encryption proves the password; never all zeros, since zeros mark
// a check block that was never written.
constexpr std::array<uint8_t, AesStream::kCheckSize> kCheckValue = [] {
  std::array<uint8_t, AesStream::kCheckSize> value{};
  value.fill(1);
  return value;
}();

using Key = DerivedKeyCache::Key;

// PBKDF2 costs a few milliseconds per stream; every stream of one database shares password and
// salt (a new log or temporary file takes its data file's), so the key is derived once per pair
// within the process.
Key DeriveKey(const std::string& password, const FileSalt& salt) {
  return DerivedKeyCache::Shared().Get(password, salt, [&] {
    uint8_t derived[kDerivedSize];
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                               static_cast<int>(salt.size()), kIterations, kDerivedSize,
                               derived) != 1) {
      throw IOException("Key derivation failed");
    }
    Key key;
    std::memcpy(key.data(), derived, key.size());
    OPENSSL_cleanse(derived, sizeof(derived));
    return key;
  });
}

EVP_CIPHER_CTX* NewContext(const Key& key, bool encrypt) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr ||
      EVP_CipherInit_ex(context, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt) != 1) {
    EVP_CIPHER_CTX_free(context);
    throw IOException("Cannot initialise the AES cipher");
  }
  EVP_CIPHER_CTX_set_padding(context, 0);
  return context;
}

}  // namespace

AesStream::AesStream(const std::string& password, std::unique_ptr<Stream> inner, std::string name,
                     const std::optional<FileSalt>& new_salt)
    : inner_(std::move(inner)), name_(std::move(name)) {
  try {
    int64_t physical_length = inner_->Length();
    bool is_new = physical_length < kPageSize;
    inner_->SetPosition(0);
    if (is_new) {
      if (new_salt)
        salt_ = *new_salt;
      else if (RAND_bytes(salt_.data(), kSaltSize) != 1)
        throw IOException("No random bytes");
      uint8_t marker = 1;
      inner_->Write(&marker, 1);
      inner_->Write(salt_.data(), kSaltSize);
    } else {
      uint8_t marker = 0;
      inner_->ReadExactly(&marker, 1);
      if (marker != 1)
        throw ZoltException::FileNotEncrypted();
      inner_->ReadExactly(salt_.data(), kSaltSize);
    }
    Key key = DeriveKey(password, salt_);
    encryptor_ = NewContext(key, true);
    decryptor_ = NewContext(key, false);
    OPENSSL_cleanse(key.data(), key.size());

    bool missing = is_new;
    uint8_t stored[kCheckSize] = {};
    if (!is_new) {
      inner_->SetPosition(kCheckOffset);
      inner_->ReadExactly(stored, kCheckSize);
      missing = std::all_of(stored, stored + kCheckSize, [](uint8_t b) { return b == 0; });
      // An all-zero check block is only the trace of a creation cut short; a file that holds
      // pages beyond it was written with a password and must not take a new one.
      if (missing && (physical_length > kPageSize || !inner_->CanWrite())) {
        throw ZoltException::InvalidPassword();
      }
    }
    if (missing) {
      uint8_t encrypted[kCheckSize];
      Crypt(encryptor_, kCheckValue.data(), encrypted, kCheckSize);
      inner_->SetPosition(kCheckOffset);
      inner_->Write(encrypted, kCheckSize);
      inner_->SetPosition(kPageSize - 1);
      uint8_t zero = 0;
      inner_->Write(&zero, 1);
      inner_->FlushToDisk();
    } else {
      uint8_t plain[kCheckSize];
      Crypt(decryptor_, stored, plain, kCheckSize);
      if (std::memcmp(plain, kCheckValue.data(), kCheckSize) != 0) {
        throw ZoltException::InvalidPassword();
      }
    }
    inner_->SetPosition(kPageSize);
  } catch (...) {
    EVP_CIPHER_CTX_free(encryptor_);
    EVP_CIPHER_CTX_free(decryptor_);
    encryptor_ = decryptor_ = nullptr;
    throw;
  }
}

AesStream::~AesStream() {
  EVP_CIPHER_CTX_free(encryptor_);
  EVP_CIPHER_CTX_free(decryptor_);
}

void AesStream::Crypt(EVP_CIPHER_CTX* context, const uint8_t* input, uint8_t* output, int count) {
  int written = 0;
  if (EVP_CipherUpdate(context, output, &written, input, count) != 1 || written != count) {
    throw IOException("AES transform failed");
  }
}

int AesStream::Read(uint8_t* buffer, int count) {
  int64_t position = Position();
  if (position % kPageSize != 0)
    throw ZoltException::InvalidDatafileState(
        "AesRead: position must be in PAGE_SIZE module. Position=" + std::to_string(position) +
        ", File=" + name_);
  std::vector<uint8_t> stored(count);
  int read = inner_->Read(stored.data(), count);
  read -= read % 16;
  if (read == 0)
    return 0;
  // A stored block of zeros (a page inside a file extended by SetLength and never written)
  // reads as a zero page, not as the decryption of zeros.
  if (std::all_of(stored.begin(), stored.begin() + 16, [](uint8_t b) { return b == 0; })) {
    std::memset(buffer, 0, read);
    return read;
  }
  Crypt(decryptor_, stored.data(), buffer, read);
  return read;
}

void AesStream::Write(const uint8_t* buffer, int count) {
  Constants::ENSURE(count == kPageSize, "buffer size must be PAGE_SIZE");
  EnsurePageBoundary();
  uint8_t encrypted[kPageSize];
  Crypt(encryptor_, buffer, encrypted, count);
  inner_->Write(encrypted, count);
}

void AesStream::WriteBlocks(const uint8_t* const* blocks, int count, int length) {
  Constants::ENSURE(length == kPageSize, "buffer size must be PAGE_SIZE");
  EnsurePageBoundary();
  // In chunks: a large commit's burst needs no buffer of its size.
  constexpr int kChunk = 64;
  encrypted_blocks_.resize(static_cast<size_t>(std::min(count, kChunk)) * kPageSize);
  const uint8_t* encrypted[kChunk];
  for (int first = 0; first < count; first += kChunk) {
    int chunk = std::min(count - first, kChunk);
    for (int i = 0; i < chunk; ++i) {
      uint8_t* target = encrypted_blocks_.data() + static_cast<size_t>(i) * kPageSize;
      Crypt(encryptor_, blocks[first + i], target, kPageSize);
      encrypted[i] = target;
    }
    inner_->WriteBlocks(encrypted, chunk, kPageSize);
  }
}

void AesStream::EnsurePageBoundary() const {
  int64_t position = Position();
  if (position % kPageSize != 0)
    throw ZoltException::InvalidDatafileState(
        "AesWrite: position must be in PAGE_SIZE module. Position=" + std::to_string(position) +
        ", File=" + name_);
}

int64_t AesStream::Position() const {
  return inner_->Position() - kPageSize;
}

void AesStream::SetPosition(int64_t position) {
  inner_->SetPosition(position + kPageSize);
}

int64_t AesStream::Length() {
  return inner_->Length() - kPageSize;
}

void AesStream::SetLength(int64_t length) {
  inner_->SetLength(length + kPageSize);
}

}  // namespace docdb
