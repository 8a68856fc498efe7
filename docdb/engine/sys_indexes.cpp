// $indexes: every index of every stored collection, read through the query's transaction.
#include "docdb/engine/sys_engine_collections.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {

// Each collection gets its own read snapshot, made only when the enumeration reaches it, so a
// query that stops early does not open the remaining ones. Without a thread transaction the result
// is empty.
Generator<BsonDocument> SysIndexes(ZoltEngine& engine) {
  std::shared_ptr<TransactionService> transaction = engine.Monitor().GetThreadTransaction();
  if (!transaction)
    co_return;
  for (const auto& [name, page_id] : engine.Header().GetCollections()) {
    std::shared_ptr<Snapshot> snapshot = transaction->CreateSnapshot(LockMode::Read, name, false);
    CollectionPage* page = snapshot->GetCollectionPage();
    // The header lists the name but the snapshot has no collection page for it, so there are no
    // indexes to report.
    if (page == nullptr)
      continue;
    for (CollectionIndex* index : page->GetCollectionIndexes()) {
      co_yield [&] {
        return BsonDocument{
            {"collection", BsonValue(name)},
            {"name", BsonValue(index->Name)},
            {"expression", BsonValue(index->Expression)},
            {"unique", BsonValue(index->Unique)},
        };
      }();
    }
  }
}

}  // namespace docdb
