/*
 * Decodes numbers, byte runs and strings from a bounded buffer, each read going through the bounds
 * check in Take.
 */
#include "docdb/engine/byte_reader.h"

#include <cstring>

#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

const uint8_t* ByteReader::Take(int32_t count) {
  // Subtracting keeps a huge count from overflowing: at position 96 of 100, a count of 4 passes
  // and 5 throws, before the position moves.
  if (count < 0 || position_ < 0 || count > length_ - position_) {
    throw ZoltException::InvalidDatafileState("Read of " + std::to_string(count) +
                                              " bytes at position " + std::to_string(position_) +
                                              " runs past the page end " + std::to_string(length_));
  }
  const uint8_t* here = bytes_ + position_;
  position_ += count;
  return here;
}

void ByteReader::Skip(int32_t count) {
  Take(count);
}

uint8_t ByteReader::ReadByte() {
  return *Take(1);
}

uint16_t ByteReader::ReadUInt16() {
  const uint8_t* p = Take(2);
  // Low byte first: 0x34, 0x12 gives 0x1234.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ByteReader::ReadUInt32() {
  uint32_t value;
  // Copying avoids an unaligned load, as the position can be any offset.
  std::memcpy(&value, Take(4), 4);
  return value;
}

int32_t ByteReader::ReadInt32() {
  return static_cast<int32_t>(ReadUInt32());
}

std::vector<uint8_t> ByteReader::ReadBytes(int32_t count) {
  const uint8_t* p = Take(count);
  return std::vector<uint8_t>(p, p + count);
}

std::string ByteReader::ReadString() {
  // A negative length prefix throws in Take, with the position already past the prefix.
  return ReadString(ReadInt32());
}

std::string ByteReader::ReadString(int32_t length) {
  const uint8_t* p = Take(length);
  return Utf8::DecodeLenient(p, static_cast<size_t>(length));
}

}  // namespace docdb
