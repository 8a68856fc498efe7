#pragma once
// Rows named by a version key (their UniqueIndexed text): keys and ids as query values, lookups
// by key kept to the exact key (the engine's text match ignores case), the first row of each
// key, the key-to-UID map of a snapshot, and deletion by UID. Predicate texts are constants; keys
// and ids travel only as parameters.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/constant_text.h"
#include "catalogue/stored_values.h"
#include "docdb/client/zolt_collection.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"

namespace catalogue {

// Texts as query values: a text as a String, an absent one as Null.
docdb::BsonArray KeyedTextValues(const std::vector<OptionalText>& texts);
docdb::BsonArray KeyedTextValues(const std::vector<std::string>& texts);

// The rows whose key is exactly one of `keys`, in the engine's order; `key_in` is the key
// expression with " IN @0", @0 being the keys.
template <class Row>
std::vector<Row> RowsWithKeys(const docdb::ZoltCollection<Row>& collection,
                              const ConstantText& key_in, const std::vector<std::string>& keys) {
  const std::unordered_set<std::string> wanted(keys.begin(), keys.end());
  std::vector<Row> rows;
  for (Row& row :
       collection.Find(docdb::BsonExpression::Create(key_in.Str(), {KeyedTextValues(keys)}))) {
    if (wanted.contains(row.UniqueIndexed()))
      rows.push_back(std::move(row));
  }
  return rows;
}

// The first row of each key, in the order the keys first occur.
template <class Row>
std::vector<Row> FirstOfEachKey(std::vector<Row> rows) {
  std::unordered_set<std::string> seen;
  std::vector<Row> kept;
  for (Row& row : rows) {
    if (seen.insert(row.UniqueIndexed()).second)
      kept.push_back(std::move(row));
  }
  return kept;
}

// Adds every row's key with its UID in decimal, the first row of a key kept; a failure leaves
// what was added.
template <class Row>
void AddDataKeys(const docdb::ZoltCollection<Row>& collection,
                 std::unordered_map<std::string, std::string>& keys) {
  for (const Row& row : collection.FindAll())
    keys.emplace(row.UniqueIndexed(), std::to_string(row.UID));
}

// Deletes those rows by their UIDs; the number deleted.
template <class Row>
int32_t DeleteRowsByUid(docdb::ZoltCollection<Row>& collection, const std::vector<Row>& rows) {
  if (rows.empty())
    return 0;
  docdb::BsonArray uids;
  for (const Row& row : rows)
    uids.Add(docdb::BsonValue(row.UID));
  return collection.DeleteMany(docdb::Query::In("$._id", uids));
}

}  // namespace catalogue
