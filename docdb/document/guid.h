#pragma once
// A 16-byte identifier. Bytes are kept in the order of the canonical text form
// (8-4-4-4-12 hexadecimal digits); the stored form reverses the first three groups (little-endian).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace docdb {

class Guid {
 public:
  constexpr Guid() = default;
  // Bytes in text order.
  explicit Guid(const std::array<uint8_t, 16>& text_order_bytes) : bytes_(text_order_bytes) {}

  static Guid NewGuid();  // random (version 4)
  static const Guid& Empty();

  // The "D" (hyphens), "N" (32 digits), "B" ({...}) and "P" ((...)) forms, either case, blanks
  // around allowed; FormatException otherwise.
  static Guid Parse(std::string_view text);
  static bool TryParse(std::string_view text, Guid& result);

  // 32 lower-case hexadecimal digits grouped 8-4-4-4-12 with hyphens.
  std::string ToString() const;

  // The 16-byte stored form: first group, second and third groups little-endian, then the rest.
  void ToByteArray(uint8_t* out16) const;
  static Guid FromByteArray(const uint8_t* in16);

  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }

  // The order of the canonical text form.
  int CompareTo(const Guid& other) const;
  friend bool operator==(const Guid& a, const Guid& b) { return a.bytes_ == b.bytes_; }
  int32_t GetHashCode() const;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace docdb
