#pragma once
// Fuzz bodies of the binary and JSON readers, shared by the libFuzzer entry points and the corpus
// replay test. Each returns an empty text when the input was handled soundly (read, or refused
// with an error) and a description of the broken invariant otherwise.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "docdb/document/bson_serializer.h"
#include "docdb/document/buffer_reader.h"
#include "docdb/document/json_serializer.h"

namespace docdb::fuzz {

// Reads the bytes as one document, contiguous and over slices of a size taken from the first
// byte; both reads must agree, and a document read must write back to bytes that read back equal.
inline std::string BinaryReaderOnce(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20))
    return {};
  std::vector<uint8_t> bytes(data, data + size);
  bool flat_ok = false;
  BsonDocument flat;
  try {
    flat = BsonSerializer::Deserialize(bytes, true);
    flat_ok = true;
  } catch (const std::bad_alloc&) {
    return "allocation failed";
  } catch (const std::length_error&) {
    return "length error";
  } catch (const std::exception&) {
  }
  int32_t step = 1 + data[0] % 7;
  std::vector<BufferSlice> slices;
  for (int32_t offset = 0; offset < static_cast<int32_t>(size); offset += step) {
    slices.emplace_back(bytes.data(), static_cast<int32_t>(size), offset,
                        std::min<int32_t>(step, static_cast<int32_t>(size) - offset));
  }
  BufferReader reader(slices, true);
  auto sliced = reader.ReadDocument();
  if (sliced.Ok() != flat_ok)
    return "sliced and contiguous reads disagree";
  if (!flat_ok)
    return {};
  if (!sliced.Value.Equals(flat))
    return "sliced read differs";
  std::vector<uint8_t> written;
  try {
    written = BsonSerializer::Serialize(flat);
  } catch (const std::exception& e) {
    return std::string("a document read could not be written: ") + e.what();
  }
  BsonDocument again = BsonSerializer::Deserialize(written, true);
  if (!again.Equals(flat))
    return "written form reads back different";
  if (BsonSerializer::Serialize(again) != written)
    return "written form is not stable";
  // Index keys over the same bytes must fail cleanly or read.
  try {
    BufferSlice(bytes).ReadIndexKey(0);
  } catch (const std::exception&) {
  }
  return {};
}

// Reads the text as JSON; a value read must print to a text that reads back to the same text.
inline std::string JsonReaderOnce(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return {};
  std::string text(reinterpret_cast<const char*>(data), size);
  BsonValue value;
  try {
    value = JsonSerializer::Deserialize(text);
  } catch (const std::bad_alloc&) {
    return "allocation failed";
  } catch (const std::length_error&) {
    return "length error";
  } catch (const std::exception&) {
    return {};
  }
  std::string printed = JsonSerializer::Serialize(value);
  BsonValue again;
  try {
    again = JsonSerializer::Deserialize(printed);
  } catch (const std::exception& e) {
    return "printed text does not read back: " + printed + ": " + e.what();
  }
  if (JsonSerializer::Serialize(again) != printed)
    return "printed text is not stable: " + printed;
  std::string pretty = JsonSerializer::Serialize(value, true);
  try {
    if (JsonSerializer::Serialize(JsonSerializer::Deserialize(pretty)) != printed) {
      return "indented text reads back different: " + pretty;
    }
  } catch (const std::exception& e) {
    return "indented text does not read back: " + pretty + ": " + e.what();
  }
  return {};
}

}  // namespace docdb::fuzz
