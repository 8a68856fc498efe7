// $database: one document about the data file, its pragmas, the page cache and transactions.
#include <filesystem>

#include "docdb/engine/memory_stream.h"
#include "docdb/engine/sys_engine_collections.h"
#include "docdb/engine/temp_stream.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {
namespace {

constexpr char kEngineVersion[] = "dovuro-ce-v1.0.0";
constexpr const char* kPragmaNames[] = {"USER_VERSION", "COLLATION", "TIMEOUT",
                                        "LIMIT_SIZE",   "UTC_DATE",  "CHECKPOINT"};

// A stream given in the settings takes precedence over the file name. For a file only the last
// path component is reported: "data/app.db" gives "app.db".
std::string DatabaseName(const EngineSettings& settings) {
  if (settings.DataStream) {
    if (dynamic_cast<MemoryStream*>(settings.DataStream.get()))
      return ":memory:";
    if (dynamic_cast<TempStream*>(settings.DataStream.get()))
      return ":temp:";
    return ":stream:";
  }
  if (settings.Filename == ":memory:" || settings.Filename == ":temp:")
    return settings.Filename;
  return std::filesystem::path(settings.Filename).filename().string();
}

}  // namespace

// Yields a single document. The references below point into the engine, which must outlive the
// generator. No lock is taken here, and the figures are read one after another, so under load they
// need not all describe the same moment.
Generator<BsonDocument> SysDatabase(ZoltEngine& engine) {
  HeaderPage& header = engine.Header();
  DiskService& disk = engine.Disk();
  MemoryCache& cache = disk.Cache();
  TransactionMonitor& monitor = engine.Monitor();

  BsonDocument pragmas;
  for (const char* name : kPragmaNames)
    pragmas.Set(name, header.Pragmas.Get(name));
  BsonDocument cache_figures = [&] {
    return BsonDocument{
        {"extendSegments", BsonValue(cache.ExtendSegments())},
        {"extendPages", BsonValue(cache.ExtendPages())},
        {"freePages", BsonValue(cache.FreePages())},
        {"readablePages", BsonValue(cache.ReadablePages())},
        {"writablePages", BsonValue(cache.WritablePages())},
        {"pagesInUse", BsonValue(cache.PagesInUse())},
    };
  }();
  // The open count comes from the monitor's current list, while the limit and the initial size are
  // constants of the class.
  BsonDocument transactions = [&] {
    return BsonDocument{
        {"open", BsonValue(static_cast<int32_t>(monitor.Transactions().size()))},
        {"maxOpenTransactions", BsonValue(TransactionMonitor::kTransactionLimit)},
        {"initialTransactionSize", BsonValue(TransactionMonitor::kInitialSize)},
        {"availableSize", BsonValue(monitor.FreePages())},
    };
  }();
  // The lambda is called at once, so the temporaries of the braced list are gone before the
  // coroutine suspends; only the finished document is yielded. For the password only its presence
  // is reported, not its text.
  co_yield [&] {
    return BsonDocument{
        {"name", BsonValue(DatabaseName(engine.Settings()))},
        {"encrypted", BsonValue(engine.Settings().Password.has_value())},
        {"readOnly", BsonValue(engine.Settings().ReadOnly)},
        {"lastPageID", BsonValue(static_cast<int32_t>(header.LastPageID.load()))},
        {"freeEmptyPageID", BsonValue(static_cast<int32_t>(header.FirstFreePageID))},
        {"creationTime", BsonValue(header.CreationTime)},
        {"dataFileSize", BsonValue(static_cast<int32_t>(disk.GetVirtualLength(FileOrigin::Data)))},
        {"logFileSize", BsonValue(static_cast<int32_t>(disk.GetVirtualLength(FileOrigin::Log)))},
        {"asyncQueueLength", BsonValue(disk.Queue().Length())},
        {"currentReadVersion", BsonValue(engine.WalIndex().CurrentReadVersion())},
        {"lastTransactionID",
         BsonValue(static_cast<int32_t>(engine.WalIndex().LastTransactionID()))},
        {"engine", BsonValue(kEngineVersion)},
        {"pragmas", pragmas},
        {"cache", cache_figures},
        {"transactions", transactions},
    };
  }();
}

}  // namespace docdb
