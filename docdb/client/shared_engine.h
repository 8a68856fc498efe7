#pragma once
// The engine of shared mode. Each operation takes the machine-wide lock named after the data
// file's full path, runs on the file's engine and releases the lock, so that any number of
// processes and database objects can use one file, one at a time. The engine stays open between
// operations, kept by this process for all its SharedEngines of the file (SharedFile): while the
// lock is free it holds neither the lock nor a writer handle of the file, and the next
// acquisition opens a fresh engine when anyone else wrote the file meanwhile; a commit is durable
// when it returns. A transaction holds the lock from BeginTrans to Commit or Rollback, a query
// until its reader is disposed; all of that must stay on one thread (the lock belongs to the
// thread that took it). Other threads of this process wait for the lock like other processes do.
#include <memory>
#include <string>
#include <vector>

#include "docdb/client/named_lock.h"
#include "docdb/client/shared_file.h"
#include "docdb/engine/engine_settings.h"
#include "docdb/engine/i_zolt_engine.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {

class SharedDataReader;

class SharedEngine : public IZoltEngine {
 public:
  // Computes the lock's name once; the lock options default to DefaultLockOptions().
  explicit SharedEngine(EngineSettings settings);
  SharedEngine(EngineSettings settings, NamedLockOptions lock_options);
  ~SharedEngine() override;
  SharedEngine(const SharedEngine&) = delete;
  SharedEngine& operator=(const SharedEngine&) = delete;

  // "Global\" + the SHA-1 of the lower-cased full path (relative names resolved against the
  // working folder, "." and ".." and repeated separators removed, links not resolved) + ".Mutex".
  static std::string MutexName(const std::string& filename);
  // The options of the lock of every SharedEngine made without options of its own; set them
  // before the first database opens (tests point the folder elsewhere, hosts set the sink).
  static NamedLockOptions DefaultLockOptions();
  static void SetDefaultLockOptions(NamedLockOptions options);

  bool BeginTrans() override;
  bool Commit() override;
  bool Rollback() override;

  std::unique_ptr<IBsonDataReader> Query(const std::string& collection,
                                         std::shared_ptr<docdb::Query> query) override;
  BsonValue Pragma(const std::string& name) override;
  bool Pragma(const std::string& name, const BsonValue& value) override;
  int Checkpoint() override;
  int64_t Rebuild(const RebuildOptions* options) override;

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

  // Rolls back a transaction left open and detaches the undisposed readers (they answer nothing
  // afterwards), and releases every acquisition this object still holds.
  void Dispose() override;

  const std::string& Name() const { return lock_.Name(); }
  NamedLock& Lock() { return lock_; }
  // How often a fresh engine was opened on the file and the lock taken and given back by this
  // object.
  struct Counters {
    int opens = 0;
    int acquisitions = 0;
    int releases = 0;
  };
  const Counters& Stats() const { return counters_; }

 private:
  // Takes the lock and enters the file's engine (SharedFile::Enter). A failed open releases the
  // lock and propagates.
  void OpenDatabase();
  // Gives back one OpenDatabase: leaves the engine, then releases the lock (also on a failure).
  void CloseDatabase();
  ZoltEngine& Engine() { return file_->Engine(); }
  // Commit or Rollback of this thread's transaction; the lock taken by BeginTrans is given back
  // whether the engine succeeds or throws.
  bool EndTransaction(bool (ZoltEngine::*end)());
  template <class Work>
  auto Wrapped(Work work);
  void ReaderClosed(SharedDataReader* reader);

  EngineSettings settings_;
  NamedLock lock_;
  std::shared_ptr<SharedFile> file_;  // from SharedFileTable, given back by the destructor
  // The fields below change only on the thread that holds the lock.
  int held_ = 0;  // this object's OpenDatabase calls not yet closed
  bool transaction_running_ = false;
  std::vector<SharedDataReader*> readers_;
  Counters counters_;
};

}  // namespace docdb
