/*
 * Turns one document into a contiguous byte vector and back: writing sizes the vector before the
 * writer fills it, and reading runs one reader over a slice of the caller's bytes.
 */
#include "docdb/document/bson_serializer.h"

#include "docdb/document/buffer_reader.h"
#include "docdb/document/buffer_writer.h"
#include "docdb/document/platform_errors.h"

namespace docdb {

BsonDocument BsonSerializer::Deserialize(const std::vector<uint8_t>& bytes, bool utc_date,
                                         const std::vector<std::string>* fields) {
  return Deserialize(bytes.data(), bytes.size(), utc_date, fields);
}

BsonDocument BsonSerializer::Deserialize(const uint8_t* bytes, size_t length, bool utc_date,
                                         const std::vector<std::string>* fields) {
  if (bytes == nullptr || length == 0)
    throw ArgumentNullException("buffer");
  // Slices count in int32_t, so a longer length is refused before the narrowing cast below.
  if (length > INT32_MAX)
    throw ArgumentOutOfRangeException("buffer");
  // The reader only reads through the slice.
  auto* array = const_cast<uint8_t*>(bytes);
  int32_t count = static_cast<int32_t>(length);
  BufferReader reader(BufferSlice(array, count, 0, count), utc_date);
  return reader.ReadDocument(fields).GetValue();
}

std::vector<uint8_t> BsonSerializer::Serialize(const BsonDocument& document) {
  // Passing true recounts nested containers too, so the vector's size does not rest on a cached
  // length.
  std::vector<uint8_t> bytes(static_cast<size_t>(document.GetBytesCount(true)));
  BufferWriter writer{BufferSlice(bytes)};
  writer.WriteDocument(document, false);
  return bytes;
}

}  // namespace docdb
