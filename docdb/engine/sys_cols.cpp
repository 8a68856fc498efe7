// $cols: the stored collections of the header page, then the registered system collections.
#include "docdb/engine/sys_engine_collections.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {

Generator<BsonDocument> SysCols(ZoltEngine& engine) {
  for (const auto& [name, page_id] : engine.Header().GetCollections())
    co_yield [&] { return BsonDocument{{"name", BsonValue(name)}, {"type", BsonValue("user")}}; }();
  for (const std::shared_ptr<SystemCollection>& collection : engine.SystemCollectionList())
    co_yield [&] {
      return BsonDocument{{"name", BsonValue(collection->Name())}, {"type", BsonValue("system")}};
    }();
}

}  // namespace docdb
