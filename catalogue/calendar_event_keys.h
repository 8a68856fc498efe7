#pragma once
// Finding calendar event versions and snapshot events by their key, ParentId + Id + Etag run
// together. The keys reach the engine only as parameters; the engine compares texts ignoring
// case, so callers keep only the rows whose key is exactly the one asked for.
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"

namespace catalogue {

// "$.ParentId + $.Id + $.Etag = @0" with the key as @0.
docdb::BsonExpressionPtr CalendarKeyIs(const std::string& key);
// "$.ParentId + $.Id + $.Etag IN @0" with the keys as an array of texts in @0.
docdb::BsonExpressionPtr CalendarKeyIn(const std::vector<std::string>& keys);
// Texts as query values: a text as a String, an absent one as Null.
docdb::BsonArray CalendarTextArray(const std::vector<std::optional<std::string>>& texts);

}  // namespace catalogue
