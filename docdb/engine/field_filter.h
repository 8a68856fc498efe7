#pragma once
// A query's filters tested one document at a time as the filter expressions would test it. When
// they all compare a root field with a constant (or match it with LIKE), the fields are read from
// the document's bytes and compared as the operators compare them; a document that reading
// leaves (several blocks, values of other kinds, odd bytes), or filters of any other shape, are
// loaded through the lookup and their expressions evaluated.
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"
#include "docdb/engine/document_lookup.h"

namespace docdb {

// A filter that compares a root field with a constant: a comparison operator, or LIKE with the
// constant as its pattern.
struct FieldComparison {
  size_t field;  // in the names read
  BsonExpressionType type;
  BsonValue constant;

  bool Holds(const BsonValue& value, const Collation& collation) const;
};

class FieldFilter {
 public:
  // `comparisons` are `filters` as comparisons of the fields `names`, none when a filter is of
  // another shape; the lookup loads what the filters read, and it and the collation outlive the
  // filter.
  FieldFilter(DatafileLookup& lookup, std::vector<std::string> names,
              std::optional<std::vector<FieldComparison>> comparisons,
              std::vector<BsonExpressionPtr> filters, const Collation& collation);

  // Whether the document at `data_block` passes every filter.
  bool Passes(PageAddress data_block);

 private:
  DatafileLookup& lookup_;
  std::vector<std::string> names_;
  std::optional<std::vector<FieldComparison>> comparisons_;
  std::vector<BsonExpressionPtr> filters_;
  const Collation& collation_;
  std::vector<BsonValue> values_;
};

}  // namespace docdb
