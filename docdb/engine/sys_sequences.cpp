// $sequences: the last automatic id handed out per collection, copied once when it starts.
#include "docdb/engine/sys_engine_collections.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {

Generator<BsonDocument> SysSequences(ZoltEngine& engine) {
  // The engine keys its sequences by folded name; report the name the collection was given.
  std::map<std::string, int64_t> sequences = engine.Sequences();
  std::map<std::string, std::string> names;
  for (const auto& [name, page_id] : engine.Header().GetCollections())
    names.emplace(FoldName(name), name);
  for (const auto& [key, value] : sequences) {
    auto found = names.find(key);
    std::string name = found == names.end() ? key : found->second;
    co_yield [&] {
      return BsonDocument{{"collection", BsonValue(name)}, {"value", BsonValue(value)}};
    }();
  }
}

}  // namespace docdb
