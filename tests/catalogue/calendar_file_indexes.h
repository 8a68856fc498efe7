#pragma once
// The indexes of a closed catalogue file, read from the engine's "$indexes" system collection:
// "collection name expression unique" per index, the engine's own "_id" indexes left out.
#include <set>
#include <string>

#include "docdb/client/zolt_database.h"

namespace catalogue::fixtures {

inline std::set<std::string> CalendarFileIndexes(const std::string& path) {
  docdb::EngineSettings settings;
  settings.Filename = path;
  docdb::ZoltDatabase database(std::move(settings), docdb::ConnectionType::Shared);
  std::set<std::string> indexes;
  auto reader = database.Execute("SELECT $ FROM $indexes");
  while (reader->Read()) {
    const docdb::BsonValue& index = reader->Current();
    if (index["name"].AsString() == "_id")
      continue;
    indexes.insert(index["collection"].AsString() + " " + index["name"].AsString() + " " +
                   index["expression"].AsString() + " " +
                   (index["unique"].AsBoolean() ? "unique" : "not unique"));
  }
  return indexes;
}

}  // namespace catalogue::fixtures
