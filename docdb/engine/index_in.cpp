/*
 * Sorts the wanted values as the index does, drops repeats and runs one IndexEquals seek per
 * value, so the nodes come out in key order.
 */
#include "docdb/engine/index_in.h"

#include <algorithm>

#include "docdb/engine/index_equals.h"

namespace docdb {

Generator<IndexNode> IndexIn::Execute(IndexService& indexer, const CollectionIndex& index) {
  const Collation& collation = indexer.GetCollation();
  std::vector<BsonValue> values;
  for (int i = 0; i < values_.Count(); ++i)
    values.push_back(values_[i]);
  std::stable_sort(values.begin(), values.end(), [&](const BsonValue& a, const BsonValue& b) {
    return a.CompareTo(b, collation) < 0;
  });
  // Only neighbours are compared, hence the sort first: 3, 1, 3 becomes 1, 3, and 3, 1 when
  // descending.
  values.erase(std::unique(values.begin(), values.end(),
                           [&](const BsonValue& a, const BsonValue& b) {
                             return a.CompareTo(b, collation) == 0;
                           }),
               values.end());
  if (Order != 1)
    std::reverse(values.begin(), values.end());
  for (const BsonValue& value : values) {
    // Lives in this coroutine's frame while its sequence is read, because that sequence uses the
    // value held in it.
    IndexEquals equals(Name(), value);
    for (IndexNode& node : equals.Execute(indexer, index))
      co_yield std::move(node);
  }
}

}  // namespace docdb
