#pragma once
// One BSON document to and from a plain byte array (one slice over the whole array).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"

namespace docdb {

struct BsonSerializer {
  // Empty bytes: ArgumentNullException "buffer"; a read that stopped with an error throws it.
  static BsonDocument Deserialize(const std::vector<uint8_t>& bytes, bool utc_date = false,
                                  const std::vector<std::string>* fields = nullptr);
  static BsonDocument Deserialize(const uint8_t* bytes, size_t length, bool utc_date = false,
                                  const std::vector<std::string>* fields = nullptr);
  // The binary form of a document as a new array (lengths recalculated).
  static std::vector<uint8_t> Serialize(const BsonDocument& document);
};

}  // namespace docdb
