// $snapshots: every snapshot of every open transaction.
#include "docdb/engine/sys_engine_collections.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {

Generator<BsonDocument> SysSnapshots(ZoltEngine& engine) {
  // The monitor returns a copy of its table, so its mutex is not held between yields, and the
  // shared pointers keep each transaction object alive even if it is released meanwhile.
  for (const std::shared_ptr<TransactionService>& transaction : engine.Monitor().Transactions()) {
    // A copy: the owner may add snapshots while this sequence is suspended.
    std::vector<std::shared_ptr<Snapshot>> snapshots;
    for (const auto& [key, snapshot] : transaction->Snapshots())
      snapshots.push_back(snapshot);
    for (const std::shared_ptr<Snapshot>& snapshot : snapshots) {
      // May be null; collectionDirty then reads false. The pointer is used before the sequence
      // suspends and fetched anew for the next snapshot.
      CollectionPage* page = snapshot->GetCollectionPage();
      co_yield [&] {
        return BsonDocument{
            {"transactionID", BsonValue(static_cast<int32_t>(transaction->TransactionID()))},
            {"collection", BsonValue(snapshot->CollectionName())},
            {"mode", BsonValue(LockModeName(snapshot->Mode()))},
            {"readVersion", BsonValue(snapshot->ReadVersion())},
            {"pagesInMemory", BsonValue(snapshot->LocalPageCount())},
            {"collectionDirty", BsonValue(page != nullptr && page->IsDirty)},
        };
      }();
    }
  }
}

}  // namespace docdb
