#pragma once
// The filters of a count that all compare a root field with a constant, tested one document at a
// time as the filter expressions would test it: the fields are read from the document's bytes
// and compared with CompareTo under the collation; a document that reading leaves (several
// blocks, values of other kinds, odd bytes) is loaded and its expressions evaluated.
#include <string>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"
#include "docdb/engine/document_lookup.h"

namespace docdb {

// A filter that compares a root field with a constant.
struct FieldComparison {
  size_t field;  // in the names read
  BsonExpressionType type;
  BsonValue constant;

  bool Holds(const BsonValue& value, const Collation& collation) const;
};

class FieldFilter {
 public:
  // `comparisons` are `filters` as comparisons of the fields `names`; the lookup and the
  // collation outlive the filter.
  FieldFilter(DatafileLookup& lookup, std::vector<std::string> names,
              std::vector<FieldComparison> comparisons, std::vector<BsonExpressionPtr> filters,
              const Collation& collation);

  // Whether the document at `data_block` passes every filter.
  bool Passes(PageAddress data_block);

 private:
  DatafileLookup& lookup_;
  std::vector<std::string> names_;
  std::vector<FieldComparison> comparisons_;
  std::vector<BsonExpressionPtr> filters_;
  const Collation& collation_;
  std::vector<BsonValue> values_;
};

}  // namespace docdb
