#include "host/installation_secret.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>

namespace host {

std::string NewInstallationSecret() {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes of 248 and above are dropped, so that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string secret;
  while (secret.size() < 32) {
    unsigned char bytes[64];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
      throw std::runtime_error("no random bytes available");
    for (unsigned char b : bytes) {
      if (b < kLimit && secret.size() < 32)
        secret += kAlphabet[b % kAlphabet.size()];
    }
  }
  return secret;
}

}  // namespace host
