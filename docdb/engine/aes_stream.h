#pragma once
// The page-encrypting stream of a password-protected file. The physical file starts with one
// 8192-byte encryption page (marker byte 1, the 16-byte salt, the encrypted check value) and
// the logical file follows; every 16-byte block is AES-256-ECB encrypted on its own, so any
// page can be read or rewritten alone. Positions and lengths are logical (without that page).
// Reads and writes must be whole pages at page boundaries. Not thread-safe.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "docdb/engine/i_stream_factory.h"
#include "docdb/engine/stream.h"

namespace docdb {

class AesStream : public Stream {
 public:
  static constexpr int kSaltSize = sizeof(FileSalt);
  static constexpr int kCheckOffset = 32;
  static constexpr int kCheckSize = 32;

  // Takes ownership of `inner`. A stream shorter than one page gets a check value and
  // `new_salt`, or a fresh random salt without it; otherwise throws ZoltException 216 when byte
  // 0 is not 1 and 217 when the password does not decrypt the check value. `name` is the bare
  // file name used in messages.
  AesStream(const std::string& password, std::unique_ptr<Stream> inner, std::string name = {},
            const std::optional<FileSalt>& new_salt = std::nullopt);
  ~AesStream() override;
  AesStream(const AesStream&) = delete;
  AesStream& operator=(const AesStream&) = delete;

  int Read(uint8_t* buffer, int count) override;
  void Write(const uint8_t* buffer, int count) override;
  // Encrypts every block first, so that the inner stream gets them in one call too.
  void WriteBlocks(const uint8_t* const* blocks, int count, int length) override;
  int64_t Position() const override;
  void SetPosition(int64_t position) override;
  int64_t Length() override;
  void SetLength(int64_t length) override;
  void Flush() override { inner_->Flush(); }
  void FlushToDisk() override { inner_->FlushToDisk(); }
  bool CanRead() const override { return inner_->CanRead(); }
  bool CanWrite() const override { return inner_->CanWrite(); }

  const FileSalt& Salt() const { return salt_; }

 private:
  void Crypt(EVP_CIPHER_CTX* context, const uint8_t* input, uint8_t* output, int count);
  // Writes start on a page boundary (ZoltException 999 otherwise).
  void EnsurePageBoundary() const;

  std::unique_ptr<Stream> inner_;
  std::vector<uint8_t> encrypted_blocks_;  // reused by WriteBlocks
  std::string name_;
  FileSalt salt_{};
  EVP_CIPHER_CTX* encryptor_ = nullptr;
  EVP_CIPHER_CTX* decryptor_ = nullptr;
};

}  // namespace docdb
