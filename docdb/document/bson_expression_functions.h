#pragma once
// MAP, FILTER and SORT: a sub-expression evaluated for every element of a sequence, with the root
// document as source and root, the element as current, and the collation and parameters of the
// evaluation (so one compiled form serves every expression of its text, whatever its parameter
// values). The results are lazy and may be enumerated again.
#include <memory>

#include "docdb/document/bson_sequence.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"

namespace docdb {

class BsonExpression;
using SubExpression = std::shared_ptr<const BsonExpression>;

struct BsonExpressionFunctions {
  // The values of the expression for each element, flattened when it yields sequences.
  static BsonSequence MAP(const BsonValue* root, const Collation& collation,
                          const BsonValue* parameters, BsonSequence input,
                          const SubExpression& expression);
  // The elements for which the predicate is the Boolean true.
  static BsonSequence FILTER(const BsonValue* root, const Collation& collation,
                             const BsonValue* parameters, BsonSequence input,
                             const SubExpression& predicate);
  // Stable, by key under the collation; ascending.
  static BsonSequence SORT(const BsonValue* root, const Collation& collation,
                           const BsonValue* parameters, BsonSequence input,
                           const SubExpression& key);
  // Ascending for an Int32 above 0 or the text "asc" (any case); descending otherwise.
  static BsonSequence SORT(const BsonValue* root, const Collation& collation,
                           const BsonValue* parameters, BsonSequence input,
                           const SubExpression& key, const BsonValue& order);
};

}  // namespace docdb
