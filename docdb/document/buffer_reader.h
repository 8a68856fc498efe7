#pragma once
// Reads values and BSON documents across a chain of buffer slices (see buffer_writer.h for the
// source). Hostile bytes never crash it: declared lengths are checked against the data present,
// nesting is bounded, and every failure is an exception (ReadDocument/ReadArray hand it back).
// The UTC flag: document dates come back in UTC when set, in local time when clear (index-key
// dates from ReadDateTime the other way round). Used by one thread, for one record.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/buffer_writer.h"
#include "docdb/document/result.h"

namespace docdb {

class BufferReader : public SliceChain {
 public:
  // Deepest nesting of documents and arrays that is read (ZoltException 201 beyond it).
  static constexpr int kMaxNesting = BsonValue::kMaxNesting;
  // Largest declared document or array length accepted (the storage layer's document limit).
  static constexpr int32_t kMaxDocumentLength = 16'683'050;

  BufferReader(BufferSliceSource source, bool utc_date)
      : SliceChain(std::move(source)), utc_date_(utc_date) {}
  BufferReader(std::vector<BufferSlice> slices, bool utc_date)
      : SliceChain(std::move(slices)), utc_date_(utc_date) {}
  BufferReader(BufferSlice slice, bool utc_date) : SliceChain(slice), utc_date_(utc_date) {}

  // Copies count bytes into bytes + offset (bytes null: skips them).
  void Read(uint8_t* bytes, int32_t offset, int32_t count);

  uint8_t ReadByte();
  bool ReadBoolean();
  int32_t ReadInt32();
  int64_t ReadInt64();
  uint32_t ReadUInt32();
  double ReadDouble();
  Decimal ReadDecimal();
  Guid ReadGuid();
  ObjectId ReadObjectId();
  PageAddress ReadPageAddress();
  // Strict UTF-8.
  std::string ReadString(int32_t count);
  std::string ReadCString();
  // Signed ticks; out of range: ArgumentOutOfRangeException. UTC flag set: local time.
  DateTime ReadDateTime();
  BsonValue ReadIndexKey();

  // Only the wanted names when fields is given and not empty (compared ignoring case); reading
  // stops once all are found, leaving the reader inside the document.
  Result<BsonDocument> ReadDocument(const std::vector<std::string>* fields = nullptr);
  Result<BsonArray> ReadArray();

 private:
  class WantedNames;
  void ReadFixed(void* bytes, int32_t count);
  // count bytes appended to out, taken slice by slice, so a hostile length costs no more memory
  // than the bytes present.
  template <class Container>
  void ReadInto(Container& out, int32_t count);
  // A fixed-size value; inside the current slice without a walk.
  template <class T>
  [[gnu::always_inline]] T ReadRaw() {
    T value;
    if (static_cast<int32_t>(sizeof(T)) < Available()) {
      std::memcpy(&value, Here(sizeof(T)), sizeof(T));
      Advance(sizeof(T));
    } else {
      ReadFixed(&value, sizeof(T));
    }
    return value;
  }
  int64_t ReadLength();
  // Elements that lie whole in the current slice before end: what a container reserves.
  int32_t CountElements(int64_t end) const;
  // An element name, pointing into the current slice when it lies inside it, else into spill;
  // its FoldedNameHash in *hash when hash is given.
  std::string_view ReadName(std::string& spill, uint32_t* hash);
  // The rare name that ends in a later slice, kept apart so the common path stays small.
  [[gnu::noinline]] std::string_view ReadNameAcross(std::string& spill, uint32_t* hash);
  // Adds the next element to the document when it is a number, boolean, null or valid text whose
  // bytes lie whole in the current slice before end, under a name of ASCII not seen before (as
  // `seen` tells); false, having read nothing, for any other element, which the full reading
  // then takes. Most documents consist of nothing else.
  bool ReadFlatElement(BsonDocument& document, int64_t end, uint64_t* seen);
  // Makes the document with room for its elements and hands it out through out before reading
  // them, so that a failure leaves the elements read so far.
  void ReadDocumentInto(std::optional<BsonDocument>& out, WantedNames* wanted, int depth);
  void ReadArrayInto(BsonArray& array, int depth);
  BsonValue ReadValue(uint8_t type, int depth);
  void SkipValue(uint8_t type);

  bool utc_date_;
};

// The bytes a value of binary type `type` starting at `at` takes, before `end`; -1 for a type the
// binary form does not have or a length that cannot be. Whether the value fits before `end` is
// the caller's check.
inline int64_t BinaryValueSize(uint8_t type, const uint8_t* at, const uint8_t* end) {
  auto length = [&]() -> int64_t {
    if (end - at < 4)
      return -1;
    int32_t value;
    std::memcpy(&value, at, 4);
    return value;
  };
  switch (type) {
    case 0x0A:
    case 0x7F:
    case 0xFF:
      return 0;
    case 0x08:
      return 1;
    case 0x10:
      return 4;
    case 0x01:
    case 0x09:
    case 0x12:
      return 8;
    case 0x07:
      return 12;
    case 0x13:
      return 16;
    case 0x02: {
      int64_t size = length();
      return size < 1 ? -1 : size + 4;
    }
    case 0x03:
    case 0x04: {
      int64_t size = length();
      return size < 5 ? -1 : size;
    }
    case 0x05: {
      int64_t size = length();
      return size < 0 ? -1 : size + 5;
    }
    default:
      return -1;
  }
}

}  // namespace docdb
