#pragma once
// A key's place in the order of keys, in 64 bits: a key whose summary is below another's is below
// it under the collation, so that a sorted table of summaries is searched without reading the keys
// (nor the cache lines they lie on). Equal summaries say nothing: those keys are compared whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"

namespace docdb {

// None for keys whose order this does not follow: decimals, documents, arrays, binaries, ids,
// dates, NaN, and texts whose first bytes leave ASCII. A text's summary leaves out its first
// `skip` bytes: for texts that all begin with the same ASCII bytes, which decide nothing among
// them.
std::optional<uint64_t> KeySummary(const BsonValue& key, const Collation& collation,
                                   size_t skip = 0);

// The ASCII bytes a text begins with, case-folded as the collation compares them, at most
// `limit` of them.
std::string FoldedAsciiStart(std::string_view text, const Collation& collation, size_t limit);
// How many first bytes of `text` are ASCII and fold to those of `start` (FoldedAsciiStart's form).
size_t FoldedAsciiMatch(std::string_view text, std::string_view start, const Collation& collation);
// Where a text lies beside every text that begins with `start` (FoldedAsciiStart's form): -1
// below them all, 1 above them all, 0 when it begins with it too; none when bytes beyond ASCII
// decide.
std::optional<int> CompareToStart(std::string_view text, std::string_view start,
                                  const Collation& collation);

}  // namespace docdb
