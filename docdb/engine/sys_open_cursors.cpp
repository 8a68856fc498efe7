// $open_cursors: every cursor open on every transaction.
#include <algorithm>

#include "docdb/document/query.h"
#include "docdb/engine/sys_engine_collections.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {

// Walks the transactions the monitor lists, whichever thread they belong to, so the reading thread
// needs none of its own; threadID is the transaction's thread, not the reader's.
Generator<BsonDocument> SysOpenCursors(ZoltEngine& engine) {
  for (const std::shared_ptr<TransactionService>& transaction : engine.Monitor().Transactions()) {
    // A copy: a cursor closed while this sequence is suspended stays alive here.
    std::vector<std::shared_ptr<CursorInfo>> cursors = transaction->OpenCursors;
    for (const std::shared_ptr<CursorInfo>& cursor : cursors) {
      // Line breaks in the rendered query become spaces, so "SELECT $\nFROM c" is shown as "SELECT
      // $ FROM c".
      std::string sql = cursor->Query->ToSQL(cursor->Collection);
      std::replace(sql.begin(), sql.end(), '\n', ' ');
      // Taken anew for each cursor as its document is produced, so the times in one listing do not
      // belong to a single instant.
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(cursor->ElapsedNow());
      co_yield [&] {
        return BsonDocument{
            {"threadID", BsonValue(ThreadNumber(transaction->ThreadID()))},
            {"transactionID", BsonValue(static_cast<int32_t>(transaction->TransactionID()))},
            {"elapsedMS", BsonValue(static_cast<int32_t>(elapsed.count()))},
            {"collection", BsonValue(cursor->Collection)},
            {"mode", BsonValue(cursor->Query->ForUpdate ? "write" : "read")},
            {"sql", BsonValue(sql)},
            {"running", BsonValue(cursor->Running())},
            {"fetched", BsonValue(cursor->Fetched)},
        };
      }();
    }
  }
}

}  // namespace docdb
