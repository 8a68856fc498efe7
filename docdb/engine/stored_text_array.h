#pragma once
// An index key that is an array of texts (a message's label list, say) compared as it lies in the
// page, without decoding it: every walk step over such an index compares one.
#include <cstdint>
#include <optional>
#include <vector>

#include "docdb/document/bson_value.h"

namespace docdb {

// The order of the stored array (its BSON bytes from `bytes`, at most up to `end`) to `items`,
// element by element as arrays compare, then by length. None when an element of either that the
// order depends on is not a text, or the bytes are not a well-formed array of valid texts: the
// decoded compare then decides, or reports the damage.
std::optional<int> CompareStoredTextArray(const uint8_t* bytes, const uint8_t* end,
                                          const std::vector<BsonValue>& items);

}  // namespace docdb
