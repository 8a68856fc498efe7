/*
 * Creates, parses, prints, orders and hashes 16-byte identifiers held in text order. TryParse
 * trims the text and picks a layout, ParseDigits fills the bytes, and Parse turns a refusal into
 * FormatException. ToByteArray and FromByteArray apply one permutation in opposite directions, so
 * a stored value reads back as the same identifier.
 */
#include "docdb/document/guid.h"

#include <openssl/rand.h>

#include <random>

#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// 32 hexadecimal digits with hyphens at 8, 12, 16 and 20 when hyphens is set.
bool ParseDigits(std::string_view text, bool hyphens, std::array<uint8_t, 16>& out) {
  // The exact length is settled first, which lets the loop below index the text without further
  // bounds checks.
  size_t expected = hyphens ? 36 : 32;
  if (text.size() != expected)
    return false;
  size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // i counts bytes, not characters: i == 6 comes after 12 digits and one hyphen, so pos is 13.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-')
        return false;
      ++pos;
    }
    int hi = HexValue(text[pos]), lo = HexValue(text[pos + 1]);
    // HexValue marks a non-digit with -1, so one bad character refuses the whole text.
    if (hi < 0 || lo < 0)
      return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  return true;
}

}  // namespace

Guid Guid::NewGuid() {
  std::array<uint8_t, 16> bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    for (auto& b : bytes)
      b = static_cast<uint8_t>(device());
  }
  // The masks keep the other random bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  return Guid(bytes);
}

const Guid& Guid::Empty() {
  static const Guid empty;
  return empty;
}

bool Guid::TryParse(std::string_view text, Guid& result) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  std::array<uint8_t, 16> bytes;
  bool ok = false;
  // 38 is the 36 hyphenated characters plus a matching pair of brackets; a mixed pair falls to the
  // other branch and fails on length.
  if (text.size() == 38 && ((text.front() == '{' && text.back() == '}') ||
                            (text.front() == '(' && text.back() == ')'))) {
    ok = ParseDigits(text.substr(1, 36), true, bytes);
  } else {
    ok = ParseDigits(text, true, bytes) || ParseDigits(text, false, bytes);
  }
  // On failure result keeps what the caller had in it.
  if (ok)
    result = Guid(bytes);
  return ok;
}

Guid Guid::Parse(std::string_view text) {
  Guid result;
  if (!TryParse(text, result)) {
    throw FormatException("Unrecognized Guid format.");
  }
  return result;
}

std::string Guid::ToString() const {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 15]);
  }
  return out;
}

void Guid::ToByteArray(uint8_t* out) const {
  // kOrder[i] is the text position of stored byte i: 00112233-4455-... is stored as 33 22 11 00 55
  // 44.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i)
    out[i] = bytes_[kOrder[i]];
}

Guid Guid::FromByteArray(const uint8_t* in) {
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::array<uint8_t, 16> bytes;
  for (int i = 0; i < 16; ++i)
    bytes[kOrder[i]] = in[i];
  return Guid(bytes);
}

int Guid::CompareTo(const Guid& other) const {
  for (int i = 0; i < 16; ++i) {
    if (bytes_[i] != other.bytes_[i])
      return bytes_[i] < other.bytes_[i] ? -1 : 1;
  }
  return 0;
}

// Unsigned arithmetic wraps by definition; a signed product could overflow.
int32_t Guid::GetHashCode() const {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes_)
    h = (h ^ b) * 16777619u;
  return static_cast<int32_t>(h);
}

}  // namespace docdb
