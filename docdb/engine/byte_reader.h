#pragma once
// A position over a byte array that reads little-endian values and advances by their width, for
// the version-7 page layout. Every read is bounded by the array: reading past its end, or a text
// length that is negative or longer than what is left, throws ZoltException 999.
#include <cstdint>
#include <string>
#include <vector>

namespace docdb {

class ByteReader {
 public:
  ByteReader(const uint8_t* bytes, int32_t length, int32_t position = 0)
      : bytes_(bytes), length_(length), position_(position) {}

  int32_t Position() const { return position_; }
  void Skip(int32_t count);
  uint8_t ReadByte();
  uint16_t ReadUInt16();
  uint32_t ReadUInt32();
  int32_t ReadInt32();
  std::vector<uint8_t> ReadBytes(int32_t count);
  // A signed 32-bit byte length, then that many UTF-8 bytes.
  std::string ReadString();
  std::string ReadString(int32_t length);

 private:
  const uint8_t* Take(int32_t count);

  const uint8_t* bytes_;
  int32_t length_;
  int32_t position_;
};

}  // namespace docdb
