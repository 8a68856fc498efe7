#pragma once
// A key's place in the order of keys, in 64 bits: a key whose summary is below another's is below
// it under the collation, so that a sorted table of summaries is searched without reading the keys
// (nor the cache lines they lie on). Equal summaries say nothing: those keys are compared whole.
#include <cstdint>
#include <optional>

#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"

namespace docdb {

// None for keys whose order this does not follow: decimals, documents, arrays, binaries, ids,
// dates, NaN, and texts whose first bytes leave ASCII.
std::optional<uint64_t> KeySummary(const BsonValue& key, const Collation& collation);

}  // namespace docdb
