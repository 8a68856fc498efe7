#pragma once
// Writes values and BSON documents across a chain of buffer slices, moving to the next slice of
// the source as each fills. Values that straddle two slices go through a small temporary buffer.
// The source must provide exactly the bytes written (for a document, its GetBytesCount); running
// past its end is the consistency failure (code 999). Used by one thread, for one record.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "docdb/document/slice_chain.h"

namespace docdb {

class BsonArray;
class BsonDocument;
class BsonValue;

class BufferWriter : public SliceChain {
 public:
  explicit BufferWriter(BufferSliceSource source) : SliceChain(std::move(source)) {}
  explicit BufferWriter(std::vector<BufferSlice> slices) : SliceChain(std::move(slices)) {}
  explicit BufferWriter(BufferSlice slice) : SliceChain(slice) {}

  // Copies count bytes (bytes null: skips them) across slices; "current value must fit inside
  // defined buffer" when the source ends first.
  void Write(const uint8_t* bytes, int32_t offset, int32_t count);

  void Write(uint8_t value);
  void Write(bool value);
  void Write(int32_t value);
  void Write(int64_t value);
  void Write(uint32_t value);
  void Write(double value);
  void Write(const Decimal& value);
  void Write(const ObjectId& value);
  void Write(const Guid& value);
  void Write(const PageAddress& value);
  // Milliseconds since the Unix epoch (the binary form of documents).
  void WriteDateTimeMilliseconds(const DateTime& value);
  // Strict UTF-8 and a zero byte; ZoltException 212 when the text holds U+0000 (nothing written).
  void WriteCString(std::string_view text);
  // With the length flag: int32 byte count + 1, the strict UTF-8 bytes and a zero byte.
  void WriteString(std::string_view text, bool with_length);

  // Length, elements (the "_id" element first), zero byte; gives the length.
  int32_t WriteDocument(const BsonDocument& document, bool recalculate);
  int32_t WriteArray(const BsonArray& array, bool recalculate);
  void WriteElement(std::string_view name, const BsonValue& value);
  // The index-key encoding of a value.
  void WriteIndexKey(const BsonValue& value);

  // Draws every remaining slice from the source without writing, so a lazy source completes.
  void Consume();

 private:
  void WriteFixed(const void* bytes, int32_t count);
  // An element's type byte and name (WriteCString's checks and errors).
  void WriteHeader(uint8_t type, std::string_view name);
  // Of a value of that kind.
  int32_t WriteDocumentOf(const BsonValue& document, bool recalculate);
  int32_t WriteArrayOf(const BsonValue& array, bool recalculate);

  int depth_ = 0;  // nesting of the document being written
};

}  // namespace docdb
