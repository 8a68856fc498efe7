/*
 * Builds value sequences that can be read repeatedly: each factory stores a function that makes
 * cursors, and Open calls it, so every pass starts at the first value with its own position. A
 * cursor hands out pointers, then null at the end.
 */
#include "docdb/document/bson_sequence.h"

namespace docdb {

BsonSequence BsonSequence::FromValues(std::vector<BsonValue> values) {
  // Cursors share this one vector and keep it alive even after the sequence is gone.
  auto shared = std::make_shared<const std::vector<BsonValue>>(std::move(values));
  return BsonSequence([shared] {
    return MakeCursor([shared, i = size_t{0}]() mutable -> const BsonValue* {
      return i < shared->size() ? &(*shared)[i++] : nullptr;
    });
  });
}

BsonSequence BsonSequence::FromArray(const BsonArray& array) {
  return BsonSequence([array] {
    return MakeCursor([array, i = size_t{0}]() mutable -> const BsonValue* {
      const auto& items = array.Items();
      return i < items.size() ? &items[i++] : nullptr;
    });
  });
}

BsonSequence BsonSequence::Single(BsonValue value) {
  return BsonSequence([value = std::move(value)] {
    return MakeCursor([value, done = false]() mutable -> const BsonValue* {
      if (done)
        return nullptr;
      done = true;
      // Points into this cursor's own copy, so it must not outlive the cursor.
      return &value;
    });
  });
}

std::unique_ptr<BsonSequence::Cursor> BsonSequence::Open() const {
  // With no stored function the sequence reads as empty.
  if (!open_) {
    return MakeCursor([]() -> const BsonValue* { return nullptr; });
  }
  return open_();
}

std::vector<BsonValue> BsonSequence::ToVector() const {
  std::vector<BsonValue> values;
  auto cursor = Open();
  while (const BsonValue* value = cursor->Next())
    values.push_back(*value);
  return values;
}

}  // namespace docdb
