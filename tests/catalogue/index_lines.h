#pragma once
// The indexes of an open catalogue file but the engine's own "_id" ones, in the order the
// "$indexes" system collection lists them, as "collection name expression" (or "name expression"
// for those of one collection) with " unique" after a unique one.
#include <string>
#include <vector>

#include "docdb/client/zolt_database.h"

namespace catalogue::fixtures {

inline std::vector<std::string> IndexLines(docdb::ZoltDatabase& database) {
  std::vector<std::string> lines;
  auto reader = database.Execute("SELECT $ FROM $indexes WHERE name != '_id'");
  while (reader->Read()) {
    const docdb::BsonValue& row = reader->Current();
    lines.push_back(row["collection"].AsString() + " " + row["name"].AsString() + " " +
                    row["expression"].AsString() + (row["unique"].AsBoolean() ? " unique" : ""));
  }
  return lines;
}

inline std::vector<std::string> IndexLinesOf(docdb::ZoltDatabase& database,
                                             const std::string& collection) {
  std::vector<std::string> lines;
  auto reader = database.Execute("SELECT $ FROM $indexes WHERE collection = @0 AND name != '_id'",
                                 {docdb::BsonValue(collection)});
  while (reader->Read()) {
    const docdb::BsonValue& row = reader->Current();
    lines.push_back(row["name"].AsString() + " " + row["expression"].AsString() +
                    (row["unique"].AsBoolean() ? " unique" : ""));
  }
  return lines;
}

}  // namespace catalogue::fixtures
