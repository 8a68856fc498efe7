#pragma once
// The operations behind the operator syntax: arithmetic, comparison under a collation, LIKE,
// BETWEEN, IN and their ANY/ALL forms over sequences, the steps of a path and the literal
// builders. Pure functions of their arguments. Sub-expressions (array filters, parameter indexes)
// are evaluated with the parameters of the evaluation, so one compiled form serves every
// expression of its text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "docdb/document/bson_sequence.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"

namespace docdb {

class BsonExpression;
using SubExpression = std::shared_ptr<const BsonExpression>;

struct BsonExpressionOperators {
  static BsonValue ADD(const BsonValue& left, const BsonValue& right);
  static BsonValue MINUS(const BsonValue& left, const BsonValue& right);
  static BsonValue MULTIPLY(const BsonValue& left, const BsonValue& right);
  static BsonValue DIVIDE(const BsonValue& left, const BsonValue& right);
  static BsonValue MOD(const BsonValue& left, const BsonValue& right);

  static BsonValue EQ(const Collation& collation, const BsonValue& left, const BsonValue& right);
  static BsonValue NEQ(const Collation& collation, const BsonValue& left, const BsonValue& right);
  static BsonValue GT(const Collation& collation, const BsonValue& left, const BsonValue& right);
  static BsonValue GTE(const Collation& collation, const BsonValue& left, const BsonValue& right);
  static BsonValue LT(const Collation& collation, const BsonValue& left, const BsonValue& right);
  static BsonValue LTE(const Collation& collation, const BsonValue& left, const BsonValue& right);
  static BsonValue LIKE(const Collation& collation, const BsonValue& left, const BsonValue& right);
  static BsonValue BETWEEN(const Collation& collation, const BsonValue& left,
                           const BsonValue& right);
  static BsonValue IN(const Collation& collation, const BsonValue& left, const BsonValue& right);

  static BsonValue EQ_ANY(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue NEQ_ANY(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue GT_ANY(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue GTE_ANY(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue LT_ANY(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue LTE_ANY(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue LIKE_ANY(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue BETWEEN_ANY(const Collation& collation, BsonSequence left,
                               const BsonValue& right);
  static BsonValue IN_ANY(const Collation& collation, BsonSequence left, const BsonValue& right);

  static BsonValue EQ_ALL(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue NEQ_ALL(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue GT_ALL(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue GTE_ALL(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue LT_ALL(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue LTE_ALL(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue LIKE_ALL(const Collation& collation, BsonSequence left, const BsonValue& right);
  static BsonValue BETWEEN_ALL(const Collation& collation, BsonSequence left,
                               const BsonValue& right);
  static BsonValue IN_ALL(const Collation& collation, BsonSequence left, const BsonValue& right);

  // An empty name gives the whole parameter document; a missing parameter Null.
  static BsonValue PARAMETER_PATH(const BsonValue* parameters, const std::string& name);
  // ZoltException code 0 for an absent value (a field read outside a document).
  static BsonValue MEMBER_PATH(const BsonValue* value, const std::string& name);
  static BsonValue ARRAY_INDEX(const BsonValue& value, int32_t index, const SubExpression& expr,
                               const BsonValue* root, const Collation& collation,
                               const BsonValue* parameters);
  static BsonSequence ARRAY_FILTER(const BsonValue& value, int32_t index,
                                   const SubExpression& filter, const BsonValue* root,
                                   const Collation& collation, const BsonValue* parameters);

  // Code 999 when the lengths differ. A single "$oid", "$date", ... key with a String value is
  // the extended value it names.
  static BsonValue DOCUMENT_INIT(const std::vector<std::string>& keys,
                                 std::vector<BsonValue> values);
  static BsonValue DOCUMENT_INIT_LIST(const std::vector<std::string>& keys,
                                      std::vector<BsonValue> values);
  static std::vector<BsonValue> VALUES_INIT();
  static std::vector<BsonValue> VALUES_ADD(std::vector<BsonValue> list, const BsonValue& value);
  static BsonValue ARRAY_INIT(std::vector<BsonValue> values);
  static BsonValue ARRAY_INIT_LIST(std::vector<BsonValue> values);
};

}  // namespace docdb
