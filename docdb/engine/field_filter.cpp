/*
 * Tries the bare field values first, testing them with Holds, and falls back to loading the
 * document and running the expressions when there are no comparisons or ReadScalars returns false.
 */
#include "docdb/engine/field_filter.h"

#include "docdb/document/string_extensions.h"

namespace docdb {

bool FieldComparison::Holds(const BsonValue& value, const Collation& collation) const {
  if (type == BsonExpressionType::Like) {
    // LIKE on a value that is not a string, a number say, is false rather than an error.
    return value.IsString() && constant.IsString() &&
           StringExtensions::SqlLike(value.AsString(), constant.AsString(), collation);
  }
  int diff = value.CompareTo(constant, collation);
  switch (type) {
    case BsonExpressionType::Equal:
      return diff == 0;
    case BsonExpressionType::NotEqual:
      return diff != 0;
    case BsonExpressionType::GreaterThan:
      return diff > 0;
    case BsonExpressionType::GreaterThanOrEqual:
      return diff >= 0;
    case BsonExpressionType::LessThan:
      return diff < 0;
    // Takes LessThanOrEqual and also any type not listed above, so a new operator needs its own
    // case.
    default:
      return diff <= 0;
  }
}

FieldFilter::FieldFilter(DatafileLookup& lookup, std::vector<std::string> names,
                         std::optional<std::vector<FieldComparison>> comparisons,
                         std::vector<BsonExpressionPtr> filters, const Collation& collation)
    : lookup_(lookup),
      names_(std::move(names)),
      comparisons_(std::move(comparisons)),
      filters_(std::move(filters)),
      collation_(collation) {}

bool FieldFilter::Passes(PageAddress data_block) {
  bool keep = true;
  if (comparisons_ && lookup_.ReadScalars(data_block, names_, values_)) {
    // values_ is overwritten by the read above, so one filter must not serve two threads at once.
    for (const FieldComparison& comparison : *comparisons_)
      keep = keep && comparison.Holds(values_[comparison.field], collation_);
    return keep;
  }
  BsonDocument document = lookup_.Load(data_block);
  for (const BsonExpressionPtr& filter : filters_) {
    BsonValue result = filter->ExecuteScalar(document, &collation_);
    // Only a boolean true passes: a result of null or 1 rejects the document.
    if (!(result.IsBoolean() && result.AsBoolean()))
      return false;
  }
  return true;
}

}  // namespace docdb
