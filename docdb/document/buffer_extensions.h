#pragma once
// Byte-array helpers: the order of byte arrays and little-endian writers into an array.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace docdb {

struct BufferExtensions {
  // Unsigned bytes position by position, a prefix before the longer array; a null array before
  // any present one, two null arrays equal. -1, 0 or 1.
  static int BinaryCompareTo(const std::vector<uint8_t>* a, const std::vector<uint8_t>* b);
  static int BinaryCompareTo(std::span<const uint8_t> a, std::span<const uint8_t> b);
  static bool IsFullZero(const uint8_t* bytes, size_t count);
  static bool IsFullZero(const std::vector<uint8_t>& bytes) {
    return IsFullZero(bytes.data(), bytes.size());
  }

  // Little-endian stores at array + offset; the caller guarantees the room.
  template <class T>
  static void ToBytes(T value, uint8_t* array, size_t offset) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    std::memcpy(array + offset, &value, sizeof(T));
  }
};

// The 10-bit length of String and Binary index keys beside the type code.
struct ExtendedLengthHelper {
  // Byte 0's low 6 bits are the type, its top 2 bits and byte 1 the length.
  static void ReadLength(uint8_t byte0, uint8_t byte1, uint8_t& type, int32_t& length) {
    type = byte0 & 0x3F;
    length = ((byte0 & 0xC0) << 2) | byte1;
  }
  // ArgumentOutOfRangeException "length" for 1024 or more (or a negative length).
  static void WriteLength(uint8_t type, int32_t length, uint8_t& byte0, uint8_t& byte1);
};

}  // namespace docdb
