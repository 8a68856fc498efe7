// $transactions: one document per open transaction of the monitor.
#include "docdb/document/date_time.h"
#include "docdb/engine/sys_engine_collections.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {
namespace {

DateTime ToDateTime(std::chrono::system_clock::time_point time) {
  // One microsecond is ten ticks of 100 nanoseconds, so a time one second after the epoch adds
  // 10,000,000 to kUnixEpochTicks. Anything finer than a microsecond is cut off.
  auto ticks =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count() * 10;
  return DateTime(DateTime::kUnixEpochTicks + ticks, DateTimeKind::Utc);
}

}  // namespace

Generator<BsonDocument> SysTransactions(ZoltEngine& engine) {
  for (const std::shared_ptr<TransactionService>& transaction : engine.Monitor().Transactions()) {
    TransactionPages& pages = transaction->Pages();
    // Sums the dirty pages still held by the snapshots. Pages already written to the log were
    // dropped from their snapshot and count under pagesInLogFile instead.
    int32_t modified = 0;
    for (const auto& [key, snapshot] : transaction->Snapshots())
      modified += static_cast<int32_t>(snapshot->GetWritablePages(true, true).size());
    // Built in full before the yield, so one row's figures are gathered with no suspension between
    // them.
    BsonDocument document = [&] {
      return BsonDocument{
          {"threadID", BsonValue(ThreadNumber(transaction->ThreadID()))},
          {"transactionID", BsonValue(static_cast<int32_t>(transaction->TransactionID()))},
          {"startTime", BsonValue(ToDateTime(transaction->StartTime()))},
          {"mode", BsonValue(LockModeName(transaction->Mode()))},
          {"transactionSize", BsonValue(pages.TransactionSize)},
          {"maxTransactionSize", BsonValue(transaction->MaxTransactionSize.load())},
          {"pagesInLogFile", BsonValue(static_cast<int32_t>(pages.DirtyPages.size()))},
          {"newPages", BsonValue(static_cast<int32_t>(pages.NewPages.size()))},
          {"deletedPages", BsonValue(pages.DeletedPages)},
          {"modifiedPages", BsonValue(modified)},
      };
    }();
    co_yield document;
  }
}

}  // namespace docdb
