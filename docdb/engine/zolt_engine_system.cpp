// The registry of ZoltEngine's virtual "$" collections, filled at the end of every Open.
#include "docdb/engine/sys_dump.h"
#include "docdb/engine/sys_engine_collections.h"
#include "docdb/engine/sys_file.h"
#include "docdb/engine/sys_page_list.h"
#include "docdb/engine/sys_query.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {

// Registers the built-in "$" collections, which produce their documents on demand, and lists them
// in order of registration. The map finds a collection by folded name while a separate list keeps
// the order, both under one mutex.
void ZoltEngine::InitializeSystemCollections() {
  {
    // Empties the order list so that a reopened engine builds it afresh; the lock ends with this
    // block, before the registrations start.
    std::lock_guard lock(system_mutex_);
    system_order_.clear();
  }
  // Adapts a plain function on the engine to a producer that ignores the query's options. It
  // captures this, so it must not outlive the engine.
  auto producer = [this](Generator<BsonDocument> (*make)(ZoltEngine&)) {
    return [this, make](const BsonValue&) { return make(*this); };
  };
  RegisterSystemCollection("$database", producer(&SysDatabase));
  RegisterSystemCollection("$cols", producer(&SysCols));
  RegisterSystemCollection("$indexes", producer(&SysIndexes));
  RegisterSystemCollection("$sequences", producer(&SysSequences));
  RegisterSystemCollection("$transactions", producer(&SysTransactions));
  RegisterSystemCollection("$snapshots", producer(&SysSnapshots));
  RegisterSystemCollection("$open_cursors", producer(&SysOpenCursors));
  RegisterSystemCollection(std::make_shared<SysFile>(settings_.FileFolder));
  RegisterSystemCollection(std::make_shared<SysDump>(*header_, *monitor_));
  RegisterSystemCollection(std::make_shared<SysPageList>(*header_, *monitor_));
  RegisterSystemCollection(std::make_shared<SysQuery>(*this));
}

std::vector<std::shared_ptr<SystemCollection>> ZoltEngine::SystemCollectionList() {
  std::lock_guard lock(system_mutex_);
  std::vector<std::shared_ptr<SystemCollection>> list;
  // A name in the order list without an entry in the map is skipped.
  for (const std::string& key : system_order_) {
    auto found = system_collections_.find(key);
    if (found != system_collections_.end())
      list.push_back(found->second);
  }
  return list;
}

}  // namespace docdb
