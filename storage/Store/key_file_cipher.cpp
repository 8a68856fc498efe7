/*
 * Encrypts a text to Base64 and decrypts it again with AES-256-CFB8 from OpenSSL. EncryptString
 * appends a padding byte, encrypts, and puts the IV in front of the cipher bytes; DecryptString
 * takes these steps backwards and checks the padding byte. Both run through Cfb8, which relies on
 * CheckSecret having passed first.
 */
#include "storage/Store/key_file_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "storage/Azure/azure_shared_key_signer.h"
#include "storage/platform_errors.h"

namespace storage {
namespace {

constexpr size_t kIvSize = 16;

// The key must hold 32 bytes, because OpenSSL reads that many from the bare pointer without
// knowing the string's length.
std::string Cfb8(const std::string& input, const std::string& key, const unsigned char* iv,
                 bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  std::string out(input.size() + 16, '\0');
  int written = 0, final_written = 0;
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_256_cfb8(), nullptr,
                        reinterpret_cast<const unsigned char*>(key.data()), iv,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                         &final_written) != 1) {
    throw std::runtime_error("The key file cipher failed.");
  }
  // CFB8 yields as many bytes as it is given, so this cuts off the 16 spare bytes of the output
  // buffer.
  out.resize(static_cast<size_t>(written + final_written));
  return out;
}

void CheckSecret(const std::string& secret) {
  if (secret.size() != 32)
    throw ArgumentError("sharedSecret", "The shared secret must be 32 characters.");
}

}  // namespace

std::string KeyFileCipher::EncryptString(const std::string& plain_text,
                                         const std::string& shared_secret) {
  if (plain_text.empty())
    throw ArgumentNullError("plainText");
  CheckSecret(shared_secret);
  unsigned char iv[kIvSize];
  // A new IV for each call makes the same text encrypt differently every time.
  if (RAND_bytes(iv, sizeof iv) != 1)
    throw std::runtime_error("The random source failed.");
  std::string padded = plain_text;
  if (padded.starts_with("\xEF\xBB\xBF"))
    padded.erase(0, 3);
  // With 1-byte blocks the padding is one whole block. A 5-byte text becomes 6 bytes, 22 with the
  // IV, and 32 Base64 characters.
  padded += '\x01';
  return Base64Encode(std::string(reinterpret_cast<char*>(iv), kIvSize) +
                      Cfb8(padded, shared_secret, iv, true));
}

std::string KeyFileCipher::DecryptString(const std::string& cipher_text,
                                         const std::string& shared_secret) {
  if (cipher_text.empty())
    throw ArgumentNullError("cipherText");
  CheckSecret(shared_secret);
  std::string bytes = Base64Decode(cipher_text);
  // At least the padding byte must follow the IV, which also keeps plain.back() below valid.
  if (bytes.size() <= kIvSize)
    throw std::invalid_argument("The cipher text is too short.");
  std::string plain = Cfb8(bytes.substr(kIvSize), shared_secret,
                           reinterpret_cast<const unsigned char*>(bytes.data()), false);
  unsigned char pad = static_cast<unsigned char>(plain.back());
  if (pad != 1)
    throw std::runtime_error("Padding is invalid and cannot be removed.");
  plain.pop_back();
  if (plain.starts_with("\xEF\xBB\xBF"))
    plain.erase(0, 3);
  return plain;
}

}  // namespace storage
