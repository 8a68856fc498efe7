/*
 * Orders byte arrays, tests them for zeros and packs a key's type and length into two bytes that
 * ExtendedLengthHelper::ReadLength takes apart again.
 */
#include "docdb/document/buffer_extensions.h"

#include <algorithm>

#include "docdb/document/platform_errors.h"

namespace docdb {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stored forms are little-endian");

int BufferExtensions::BinaryCompareTo(const std::vector<uint8_t>* a,
                                      const std::vector<uint8_t>* b) {
  if (a == nullptr || b == nullptr)
    return a == b ? 0 : (a == nullptr ? -1 : 1);
  return BinaryCompareTo(std::span<const uint8_t>(*a), std::span<const uint8_t>(*b));
}

int BufferExtensions::BinaryCompareTo(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  // An empty span may hold a null pointer, which memcmp must not be given even for zero bytes.
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0)
    return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool BufferExtensions::IsFullZero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0)
      return false;
  }
  return true;
}

void ExtendedLengthHelper::WriteLength(uint8_t type, int32_t length, uint8_t& byte0,
                                       uint8_t& byte1) {
  if (length < 0 || length > 1023)
    throw ArgumentOutOfRangeException("length");
  // The type must stay below 64 to leave the top bits free. Length 700 adds 2 * 64 to byte 0 and
  // puts 188 in byte 1.
  byte0 = static_cast<uint8_t>(type + (length / 256) * 64);
  byte1 = static_cast<uint8_t>(length % 256);
}

}  // namespace docdb
