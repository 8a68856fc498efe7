#pragma once
// The engine of one database: its data file (or stream), log file and temporary sort storage.
// Constructing it opens the database; any number of threads may then call its operations, each
// with its own transaction. Destroying it (or Dispose) closes it: open transactions are
// disposed, the log writer drains, a checkpoint runs when it can, and the files close. The
// caller must not destroy it while other threads still call it or hold its data readers.
//
// A fatal error (an IOException, a consistency failure with code 999) fails the engine at once:
// that operation and every later one, on any thread, raise the same error; the files are closed
// (and, after a consistency failure, the file is marked invalid) when the engine is closed.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "docdb/engine/data_service.h"
#include "docdb/engine/disk_service.h"
#include "docdb/engine/engine_settings.h"
#include "docdb/engine/engine_state.h"
#include "docdb/engine/header_page.h"
#include "docdb/engine/i_file_reader.h"
#include "docdb/engine/i_zolt_engine.h"
#include "docdb/engine/index_service.h"
#include "docdb/engine/lock_service.h"
#include "docdb/engine/sort_disk.h"
#include "docdb/engine/system_collection.h"
#include "docdb/engine/transaction_monitor.h"
#include "docdb/engine/wal_index_service.h"

namespace docdb {

class ZoltEngine : public IZoltEngine {
 public:
  static constexpr int kSortContainerSize = 819200;  // 100 pages

  explicit ZoltEngine(EngineSettings settings);
  ~ZoltEngine() override;
  ZoltEngine(const ZoltEngine&) = delete;
  ZoltEngine& operator=(const ZoltEngine&) = delete;

  bool Open();
  // Normal close: the errors of its steps (never thrown); empty when already closed. After a
  // fatal error it is the close after that error (no checkpoint, the file marked when due).
  std::vector<std::exception_ptr> Close();
  // Close after a fatal error: no checkpoint; marks the file invalid after a code-999 error.
  std::vector<std::exception_ptr> Close(std::exception_ptr error);
  void Dispose() override;

  // For a caller that keeps the engine open while other openers take turns on its files (the
  // caller serialises them, and calls nothing else of the engine in between). HandOver drains
  // the log writer and closes what would stand in another opener's way: the writer handles with
  // their locks and a temporary sort file; the caches and the log index stay. TakeBack opens the
  // data file's writer again (a sharing-violation IOException while another writer holds it).
  void HandOver();
  void TakeBack();
  // Closes without writing or deleting anything (no checkpoint, the log left as it is), for an
  // engine whose view of its files may be out of date; every commit is durable already, so the
  // next opener finds it in the log. Returns the errors of its steps (never thrown).
  std::vector<std::exception_ptr> Abandon();

  bool BeginTrans() override;
  bool Commit() override;
  bool Rollback() override;

  std::unique_ptr<IBsonDataReader> Query(const std::string& collection,
                                         std::shared_ptr<docdb::Query> query) override;
  BsonValue Pragma(const std::string& name) override;
  bool Pragma(const std::string& name, const BsonValue& value) override;
  int Checkpoint() override;
  // Closes, rebuilds the file (options none: a fresh file with the current password and the
  // default collation) and opens the result; 0 and nothing done for a database on a stream or
  // in memory.
  int64_t Rebuild(const RebuildOptions* options) override;
  // Copies a reader's collections, documents and index definitions into this (new) database in
  // one transaction; any error closes the engine with it and passes on.
  void RebuildContent(IFileReader& reader);

  int Insert(const std::string& collection, Generator<BsonDocument> docs,
             BsonAutoId auto_id) override;
  int Update(const std::string& collection, Generator<BsonDocument> docs) override;
  int UpdateMany(const std::string& collection, BsonExpressionPtr transform,
                 BsonExpressionPtr predicate) override;
  int Upsert(const std::string& collection, Generator<BsonDocument> docs,
             BsonAutoId auto_id) override;
  int Delete(const std::string& collection, Generator<BsonValue> ids) override;
  int DeleteMany(const std::string& collection, BsonExpressionPtr predicate) override;

  bool DropCollection(const std::string& name) override;
  bool RenameCollection(const std::string& name, const std::string& new_name) override;
  bool DropIndex(const std::string& collection, const std::string& name) override;
  bool EnsureIndex(const std::string& collection, const std::string& name,
                   BsonExpressionPtr expression, bool unique) override;

  void RegisterSystemCollection(std::shared_ptr<SystemCollection> collection);
  void RegisterSystemCollection(const std::string& name, SystemCollection::Producer factory);
  // ZoltException code 0 when no system collection has the name (names ignore case).
  std::shared_ptr<SystemCollection> GetSystemCollection(const std::string& name);
  // The registered system collections in registration order.
  std::vector<std::shared_ptr<SystemCollection>> SystemCollectionList();

  // Inserts one document in a write snapshot (the collection's sequence gives numeric ids).
  void InsertDocument(Snapshot& snapshot, BsonDocument document, BsonAutoId auto_id,
                      IndexService& indexer, DataService& data);

  const EngineSettings& Settings() const { return settings_; }
  EngineState& State() { return *state_; }
  HeaderPage& Header() { return *header_; }
  DiskService& Disk() { return *disk_; }
  WalIndexService& WalIndex() { return *wal_index_; }
  TransactionMonitor& Monitor() { return *monitor_; }
  LockService& Locker() { return *locker_; }
  SortDisk& Sort() { return *sort_disk_; }
  // The last automatic number issued per collection (folded name).
  std::map<std::string, int64_t> Sequences();

 private:
  template <class T>
  T AutoTransaction(const std::function<T(TransactionService&)>& work);
  void CommitAndReleaseTransaction(const std::shared_ptr<TransactionService>& transaction);
  // After an error in a transaction: rolls it back when the error was not fatal (nothing may be
  // written after a fatal one), then releases it so that its thread leaves the lock.
  void ReleaseAfterError(const std::shared_ptr<TransactionService>& transaction, bool recoverable);
  void TryUpgrade();
  bool IsFileDatabase() const;
  // ZoltException 103 for a data file that is not empty but shorter than one page.
  void RefuseTornDataFile() const;
  bool IsCreationCutShort() const;
  // Rebuilds the settings' file into the given collation while the engine has no files open.
  int64_t Recovery(std::optional<Collation> collation);
  void InitializeSystemCollections();
  void OnFatal(std::exception_ptr error);

  // The loop of the write operations: one write snapshot of the collection (created when
  // `create`), then per item (a document, or the id of one) the state check, a safepoint and
  // `write(snapshot, item, indexer, data)`, counting the items it reports written. A missing
  // collection (not created) counts 0. Defined beside its callers in zolt_engine_writes.cpp.
  template <class Item, class Write>
  int WriteDocuments(TransactionService& transaction, const std::string& collection, bool create,
                     Generator<Item>& items, const Write& write);
  int UpdateDocuments(TransactionService& transaction, const std::string& collection,
                      Generator<BsonDocument>& documents);
  bool UpdateDocument(Snapshot& snapshot, BsonDocument document, IndexService& indexer,
                      DataService& data);
  BsonValue GetSequence(Snapshot& snapshot, BsonAutoId auto_id);
  void SetSequence(Snapshot& snapshot, const BsonValue& id);
  BsonValue GetLastId(Snapshot& snapshot);

  EngineSettings settings_;
  std::unique_ptr<EngineState> state_;
  std::unique_ptr<LockService> locker_;
  std::unique_ptr<DiskService> disk_;
  std::unique_ptr<PageBuffer> header_buffer_;
  std::unique_ptr<HeaderPage> header_;
  std::unique_ptr<WalIndexService> wal_index_;
  std::unique_ptr<SortDisk> sort_disk_;
  std::unique_ptr<TransactionMonitor> monitor_;
  bool closed_ = false;

  std::mutex sequences_mutex_;
  std::map<std::string, int64_t> sequences_;
  std::mutex system_mutex_;
  std::map<std::string, std::shared_ptr<SystemCollection>> system_collections_;
  std::vector<std::string> system_order_;  // folded names, in registration order
};

}  // namespace docdb

namespace docdb {

template <class T>
T ZoltEngine::AutoTransaction(const std::function<T(TransactionService&)>& work) {
  state_->Validate();
  bool is_new = false;
  std::shared_ptr<TransactionService> transaction = monitor_->GetTransaction(true, false, is_new);
  try {
    T result = work(*transaction);
    if (is_new)
      CommitAndReleaseTransaction(transaction);
    return result;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    ReleaseAfterError(transaction, state_->Handle(error));
    std::rethrow_exception(error);
  }
}

}  // namespace docdb
