#include "google/random_boundary.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace google {

std::string RandomBoundary(std::string_view prefix) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random bytes available for a multipart boundary");
  std::string out(prefix);
  for (unsigned char b : bytes)
    out += alphabet[b % 62];
  return out;
}

}  // namespace google
