#pragma once
// The 12-byte identifier: timestamp (4), machine (3), pid (2) and increment (3), each most
// significant byte first. Immutable; NewObjectId may be called from any thread.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "docdb/document/date_time.h"

namespace docdb {

class ObjectId {
 public:
  ObjectId() = default;  // all zero
  ObjectId(int32_t timestamp, int32_t machine, int16_t pid, int32_t increment);
  // Reads the 12-byte form at start; a null pointer fails naming "bytes", an array that ends before
  // the 12 bytes with IndexOutOfRangeException.
  ObjectId(const uint8_t* bytes, size_t length, size_t start = 0);
  // The form FromHex reads.
  explicit ObjectId(std::string_view hex);

  static const ObjectId& Empty();
  // 24 hexadecimal digits, either case. Empty text: ArgumentNullException "value"; another length:
  // ArgumentException "ObjectId strings should be 24 hex characters, got {n} : \"{text}\"";
  // a pair that is not hexadecimal: FormatException.
  static ObjectId FromHex(std::string_view hex);
  static ObjectId NewObjectId();

  int32_t Timestamp() const { return timestamp_; }
  int32_t Machine() const { return machine_; }
  int16_t Pid() const { return pid_; }
  int32_t Increment() const { return increment_; }
  DateTime CreationTime() const;

  void ToByteArray(uint8_t* out12) const;
  // Throws IndexOutOfRangeException when the array is too short.
  void ToByteArray(uint8_t* array, size_t length, size_t start) const;

  std::string ToString() const;  // 24 lower-case hexadecimal digits

  // Timestamp (signed), machine, pid (signed 16-bit), increment.
  int CompareTo(const ObjectId& other) const;
  friend bool operator==(const ObjectId& a, const ObjectId& b) = default;
  friend auto operator<=>(const ObjectId& a, const ObjectId& b) { return a.CompareTo(b) <=> 0; }
  int32_t GetHashCode() const;

 private:
  int32_t timestamp_ = 0;
  int32_t machine_ = 0;
  int16_t pid_ = 0;
  int32_t increment_ = 0;
};

}  // namespace docdb
