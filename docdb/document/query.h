#pragma once
// The description of one engine query (select, filters, order, grouping, paging, INTO), and the
// predicate builders the catalogue writes its filters with.
//
// A builder writes expression text with the value as a parameter (@0) rather than as a literal,
// so every value of one builder shares one Source text, one compiled form and one cache entry;
// And and Or renumber the right side's parameters where they meet the left side's. The engine
// reads a Query and never changes it (except "key" in the parameter documents while grouping).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_value.h"

namespace docdb {

enum class BsonAutoId : uint8_t { Int32 = 2, Int64 = 3, ObjectId = 10, Guid = 11 };

// "Int32", "Int64", "ObjectId", "Guid".
std::string BsonAutoIdName(BsonAutoId kind);

class Query {
 public:
  static constexpr int32_t Ascending = 1;
  static constexpr int32_t Descending = -1;

  Query() = default;

  BsonExpressionPtr Select = BsonExpression::Root();
  std::vector<BsonExpressionPtr> Includes;
  std::vector<BsonExpressionPtr> Where;  // all must hold
  BsonExpressionPtr OrderBy;
  int32_t Order = Ascending;
  BsonExpressionPtr GroupBy;
  BsonExpressionPtr Having;
  int32_t Limit = std::numeric_limits<int32_t>::max();
  int32_t Offset = 0;
  bool ForUpdate = false;
  std::optional<std::string> Into;
  BsonAutoId IntoAutoId = BsonAutoId::ObjectId;
  bool ExplainPlan = false;

  // The query as command text, one clause a line; "<null>" for an absent collection or
  // expression.
  std::string ToSQL(std::optional<std::string_view> collection) const;

  // field = value, <, <=, >=, != . A blank field fails with ArgumentNullException "field"; a
  // field that does not parse with the parser's error.
  static BsonExpressionPtr EQ(std::string_view field, const BsonValue& value);
  static BsonExpressionPtr LT(std::string_view field, const BsonValue& value);
  static BsonExpressionPtr LTE(std::string_view field, const BsonValue& value);
  static BsonExpressionPtr GTE(std::string_view field, const BsonValue& value);
  static BsonExpressionPtr Not(std::string_view field, const BsonValue& value);
  // field LIKE '%text%'; a blank text fails with ArgumentNullException "value".
  static BsonExpressionPtr Contains(std::string_view field, std::string_view text);
  static BsonExpressionPtr In(std::string_view field, const BsonArray& values);
  // (left AND right); null operands fail with ArgumentNullException "left" / "right".
  static BsonExpressionPtr And(const BsonExpressionPtr& left, const BsonExpressionPtr& right);
  // Left to right: ((a AND b) AND c); fewer than two fail with ArgumentException.
  static BsonExpressionPtr And(const std::vector<BsonExpressionPtr>& expressions);
  static BsonExpressionPtr Or(const BsonExpressionPtr& left, const BsonExpressionPtr& right);
};

struct QueryAny {
  // arrayField ANY = value; a blank field fails with ArgumentNullException "arrayField".
  static BsonExpressionPtr EQ(std::string_view array_field, const BsonValue& value);
};

}  // namespace docdb
