#pragma once
// A window (array, offset, count) onto a byte array that the slice does not own: the storage
// layer keeps the array alive while the slice is used. Positions are relative to the slice's
// start and checked against the underlying array (IndexOutOfRangeException), not against Count;
// callers keep every field inside the slice. Numbers are little-endian, read and written with
// memcpy so no alignment is needed.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docdb/document/date_time.h"
#include "docdb/document/decimal.h"
#include "docdb/document/guid.h"
#include "docdb/document/object_id.h"
#include "docdb/document/page_address.h"

namespace docdb {

class BsonValue;

class BufferSlice {
 public:
  BufferSlice() = default;
  // array_length is the length of the whole underlying array (bounds of every position).
  BufferSlice(uint8_t* array, int32_t array_length, int32_t offset, int32_t count)
      : array_(array), array_length_(array_length), offset_(offset), count_(count) {}
  BufferSlice(std::vector<uint8_t>& array, int32_t offset, int32_t count)
      : BufferSlice(array.data(), static_cast<int32_t>(array.size()), offset, count) {}
  explicit BufferSlice(std::vector<uint8_t>& array)
      : BufferSlice(array, 0, static_cast<int32_t>(array.size())) {}

  uint8_t* Array() const { return array_; }
  int32_t ArrayLength() const { return array_length_; }
  int32_t Offset() const { return offset_; }
  int32_t Count() const { return count_; }

  uint8_t operator[](int32_t index) const { return *At(index, 1); }
  uint8_t& operator[](int32_t index) { return *At(index, 1); }

  // Pointer to count bytes at position, checked against the underlying array.
  uint8_t* Data(int32_t position, int32_t count) const { return At(position, count); }

  void Clear();
  // Consistency failure "must fit in this page" when offset + count passes Count.
  void Clear(int32_t offset, int32_t count);
  bool All(uint8_t value) const;
  // Same array, nothing copied or checked.
  BufferSlice Slice(int32_t offset, int32_t count) const {
    return BufferSlice(array_, array_length_, offset_ + offset, count);
  }
  std::vector<uint8_t> ToArray() const;
  // "Offset: {Offset} - Count: {Count}"
  std::string ToString() const;

  uint16_t ReadUInt16(int32_t position) const { return Load<uint16_t>(position); }
  int32_t ReadInt32(int32_t position) const { return Load<int32_t>(position); }
  uint32_t ReadUInt32(int32_t position) const { return Load<uint32_t>(position); }
  int64_t ReadInt64(int32_t position) const { return Load<int64_t>(position); }
  double ReadDouble(int32_t position) const { return Load<double>(position); }
  bool ReadBool(int32_t position) const { return (*this)[position] != 0; }
  uint8_t ReadByte(int32_t position) const { return (*this)[position]; }
  // ArgumentException for flags outside the decimal form.
  Decimal ReadDecimal(int32_t position) const;
  ObjectId ReadObjectId(int32_t position) const;
  Guid ReadGuid(int32_t position) const;
  std::vector<uint8_t> ReadBytes(int32_t position, int32_t count) const;
  // Tick 0 and the largest tick count give the smallest and largest date-times (unspecified
  // kind); other values a UTC date-time; out of range: ArgumentOutOfRangeException.
  DateTime ReadDateTime(int32_t position) const;
  PageAddress ReadPageAddress(int32_t position) const;
  // Lenient UTF-8.
  std::string ReadString(int32_t position, int32_t count) const;
  // The text up to a zero byte within the slice and the length read, the zero included (or up to
  // the slice's end when there is none).
  std::pair<std::string, int32_t> ReadCString(int32_t position) const;
  // One index key (see WriteIndexKey).
  BsonValue ReadIndexKey(int32_t position) const;

  void WriteUInt16(uint16_t value, int32_t position) { Store(value, position); }
  void WriteInt32(int32_t value, int32_t position) { Store(value, position); }
  void WriteUInt32(uint32_t value, int32_t position) { Store(value, position); }
  void WriteInt64(int64_t value, int32_t position) { Store(value, position); }
  void WriteDouble(double value, int32_t position) { Store(value, position); }
  void Write(bool value, int32_t position) { (*this)[position] = value ? 1 : 0; }
  void Write(uint8_t value, int32_t position) { (*this)[position] = value; }
  void Write(const Decimal& value, int32_t position);
  // The UTC ticks (local and unspecified values are converted from local time first).
  void Write(const DateTime& value, int32_t position);
  void Write(const PageAddress& value, int32_t position);
  void Write(const ObjectId& value, int32_t position);
  void Write(const Guid& value, int32_t position);
  void Write(const std::vector<uint8_t>& bytes, int32_t position);
  // Lenient UTF-8 bytes, no length, no terminator.
  void Write(std::string_view text, int32_t position);

  // The index-key encoding: the type code in the low 6 bits of the first byte; String and Binary
  // carry a 10-bit length (top 2 bits of byte 0, then byte 1) and their bytes from byte 2; other
  // kinds their fixed bytes (or binary form for Document and Array) from byte 1. A String or
  // Binary of 1024 bytes or more fails with ArgumentOutOfRangeException "length".
  void WriteIndexKey(const BsonValue& value, int32_t position);
  // Encoded size of a key: 1 + GetBytesCount, + 1 for String and Binary.
  static int32_t GetIndexKeyLength(const BsonValue& value);

 private:
  uint8_t* At(int32_t position, int32_t width) const {
    int64_t index = static_cast<int64_t>(offset_) + position;
    if (array_ == nullptr || index < 0 || width < 0 || index + width > array_length_)
      ThrowOutOfRange();
    return array_ + index;
  }
  [[noreturn]] static void ThrowOutOfRange();
  template <class T>
  T Load(int32_t position) const {
    T value;
    std::memcpy(&value, At(position, sizeof(T)), sizeof(T));
    return value;  // little-endian hosts only (checked in buffer_slice.cpp)
  }
  template <class T>
  void Store(T value, int32_t position) {
    std::memcpy(At(position, sizeof(T)), &value, sizeof(T));
  }

  uint8_t* array_ = nullptr;
  int32_t array_length_ = 0;
  int32_t offset_ = 0;
  int32_t count_ = 0;
};

}  // namespace docdb
