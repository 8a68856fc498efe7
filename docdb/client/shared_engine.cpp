/*
 * Runs each engine operation between OpenDatabase and CloseDatabase, which pair a lock acquisition
 * with an entry into the SharedFile. Single operations go through Wrapped and give their
 * acquisition back before returning, while a transaction or a query keeps its own until it ends.
 * held_ counts them, so they can overlap on one thread. Dispose unwinds whatever is left, and the
 * destructor then hands the shared file back to its table.
 */
#include "docdb/client/shared_engine.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "docdb/client/shared_data_reader.h"
#include "docdb/client/shared_file_table.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/try_catch.h"
#include "docdb/document/utf8.h"

namespace docdb {
namespace {

// Function-local statics are built on first use, so a static initializer elsewhere can already set
// the default options.
std::mutex& DefaultsMutex() {
  static std::mutex mutex;
  return mutex;
}

NamedLockOptions& Defaults() {
  static NamedLockOptions options;
  return options;
}

}  // namespace

SharedEngine::SharedEngine(EngineSettings settings)
    : SharedEngine(std::move(settings), DefaultLockOptions()) {}

// Relies on the declaration order of the members: lock_ reads settings_.Filename and file_ reads
// lock_.FilePath().
SharedEngine::SharedEngine(EngineSettings settings, NamedLockOptions lock_options)
    : settings_(std::move(settings)),
      lock_(MutexName(settings_.Filename), settings_.Filename, std::move(lock_options)),
      file_(SharedFileTable::Take(lock_.FilePath())) {}

// Dispose gives back the acquisitions before the sole holder retires the file. Failures become
// warnings, as a destructor must not throw, and Give runs even after one.
SharedEngine::~SharedEngine() {
  try {
    Dispose();
    if (SharedFileTable::SoleHolder(lock_.FilePath(), file_))
      file_->Retire(lock_);
  } catch (const std::exception& e) {
    lock_.Warn(std::string("Closing a shared database failed: ") + e.what());
  }
  SharedFileTable::Give(lock_.FilePath(), file_,
                        [this](const std::string& message) { lock_.Warn(message); });
}

// For example, "/data/x/../App.db" normalizes to "/data/App.db" and is hashed as "/data/app.db",
// so spellings that differ only in case share one lock. Normalizing keeps a trailing slash, hence
// the loop, which stops at one character to leave the root intact.
std::string SharedEngine::MutexName(const std::string& filename) {
  std::filesystem::path full = std::filesystem::absolute(filename).lexically_normal();
  std::string text = full.string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return "Global\\" + StringExtensions::Sha1(Utf8::ToLower(text)) + ".Mutex";
}

NamedLockOptions SharedEngine::DefaultLockOptions() {
  std::lock_guard lock(DefaultsMutex());
  return Defaults();
}

void SharedEngine::SetDefaultLockOptions(NamedLockOptions options) {
  std::lock_guard lock(DefaultsMutex());
  Defaults() = std::move(options);
}

void SharedEngine::OpenDatabase() {
  lock_.Acquire();
  counters_.acquisitions++;
  try {
    if (file_->Enter(settings_, lock_))
      counters_.opens++;
  } catch (...) {
    counters_.releases++;
    lock_.Release();
    throw;
  }
  // Counted only once Enter has succeeded: the failure path above releases the lock itself and
  // must leave nothing for Dispose to close.
  held_++;
}

void SharedEngine::CloseDatabase() {
  // Counted down before Leave, which may throw, so the last loop of Dispose ends even if each
  // close fails. At zero no transaction can be open, since a running one keeps an acquisition.
  if (--held_ == 0)
    transaction_running_ = false;
  try {
    file_->Leave(lock_);
  } catch (...) {
    counters_.releases++;
    lock_.Release();
    throw;
  }
  counters_.releases++;
  lock_.Release();
}

// The result is stored before CloseDatabase, so the engine is used only while entered; work must
// therefore return a value. Inside a transaction held_ goes from 1 to 2 and back to 1, leaving the
// transaction's acquisition in place. The deduced return type requires this definition to precede
// its callers.
template <class Work>
auto SharedEngine::Wrapped(Work work) {
  OpenDatabase();
  try {
    auto result = work(Engine());
    CloseDatabase();
    return result;
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

bool SharedEngine::BeginTrans() {
  OpenDatabase();
  bool began = false;
  try {
    began = Engine().BeginTrans();
  } catch (...) {
    CloseDatabase();
    throw;
  }
  if (began) {
    transaction_running_ = true;  // this acquisition is given back by Commit or Rollback
  } else {
    // The transaction of this thread was open already and keeps its own acquisition.
    CloseDatabase();
  }
  return began;
}

bool SharedEngine::Commit() {
  return EndTransaction(&ZoltEngine::Commit);
}

bool SharedEngine::Rollback() {
  return EndTransaction(&ZoltEngine::Rollback);
}

// The flag is cleared here explicitly because CloseDatabase clears it only at zero: with a query
// still open, held_ goes from 2 to 1 and a second Commit would otherwise reach the engine.
bool SharedEngine::EndTransaction(bool (ZoltEngine::*end)()) {
  // Only a thread holding the lock may read this object's state; any other has no transaction.
  if (!lock_.HeldByCurrentThread() || !transaction_running_)
    return false;
  bool result = false;
  try {
    result = (Engine().*end)();
  } catch (...) {
    transaction_running_ = false;
    CloseDatabase();
    throw;
  }
  transaction_running_ = false;
  CloseDatabase();
  return result;
}

std::unique_ptr<IBsonDataReader> SharedEngine::Query(const std::string& collection,
                                                     std::shared_ptr<docdb::Query> query) {
  OpenDatabase();
  std::unique_ptr<SharedDataReader> reader;
  try {
    reader = std::make_unique<SharedDataReader>(
        Engine().Query(collection, std::move(query)),
        [this](SharedDataReader* closed) { ReaderClosed(closed); },
        [this](const std::string& message) { lock_.Warn(message); });
    readers_.push_back(reader.get());
  } catch (...) {
    CloseDatabase();
    throw;
  }
  return reader;
}

void SharedEngine::ReaderClosed(SharedDataReader* reader) {
  // readers_ holds plain pointers to readers owned by the callers, so the entry must go even if
  // the close below throws; otherwise Dispose would detach a destroyed reader.
  readers_.erase(std::remove(readers_.begin(), readers_.end(), reader), readers_.end());
  CloseDatabase();
}

BsonValue SharedEngine::Pragma(const std::string& name) {
  return Wrapped([&](ZoltEngine& engine) { return engine.Pragma(name); });
}

bool SharedEngine::Pragma(const std::string& name, const BsonValue& value) {
  return Wrapped([&](ZoltEngine& engine) { return engine.Pragma(name, value); });
}

int SharedEngine::Checkpoint() {
  return Wrapped([&](ZoltEngine& engine) { return engine.Checkpoint(); });
}

// The close is requested before the rebuild starts, so the request is made even when Rebuild
// throws.
int64_t SharedEngine::Rebuild(const RebuildOptions* options) {
  return Wrapped([&](ZoltEngine& engine) {
    // The rebuilt file is another file, perhaps with another password: not one to keep.
    file_->CloseAtLastLeave();
    return engine.Rebuild(options);
  });
}

// The lambda may capture by reference and move docs out because Wrapped runs it once, before this
// call returns.
int SharedEngine::Insert(const std::string& collection, Generator<BsonDocument> docs,
                         BsonAutoId auto_id) {
  return Wrapped(
      [&](ZoltEngine& engine) { return engine.Insert(collection, std::move(docs), auto_id); });
}

int SharedEngine::Update(const std::string& collection, Generator<BsonDocument> docs) {
  return Wrapped([&](ZoltEngine& engine) { return engine.Update(collection, std::move(docs)); });
}

int SharedEngine::UpdateMany(const std::string& collection, BsonExpressionPtr transform,
                             BsonExpressionPtr predicate) {
  return Wrapped([&](ZoltEngine& engine) {
    return engine.UpdateMany(collection, std::move(transform), std::move(predicate));
  });
}

int SharedEngine::Upsert(const std::string& collection, Generator<BsonDocument> docs,
                         BsonAutoId auto_id) {
  return Wrapped(
      [&](ZoltEngine& engine) { return engine.Upsert(collection, std::move(docs), auto_id); });
}

int SharedEngine::Delete(const std::string& collection, Generator<BsonValue> ids) {
  return Wrapped([&](ZoltEngine& engine) { return engine.Delete(collection, std::move(ids)); });
}

int SharedEngine::DeleteMany(const std::string& collection, BsonExpressionPtr predicate) {
  return Wrapped(
      [&](ZoltEngine& engine) { return engine.DeleteMany(collection, std::move(predicate)); });
}

bool SharedEngine::DropCollection(const std::string& name) {
  return Wrapped([&](ZoltEngine& engine) { return engine.DropCollection(name); });
}

bool SharedEngine::RenameCollection(const std::string& name, const std::string& new_name) {
  return Wrapped([&](ZoltEngine& engine) { return engine.RenameCollection(name, new_name); });
}

bool SharedEngine::DropIndex(const std::string& collection, const std::string& name) {
  return Wrapped([&](ZoltEngine& engine) { return engine.DropIndex(collection, name); });
}

bool SharedEngine::EnsureIndex(const std::string& collection, const std::string& name,
                               BsonExpressionPtr expression, bool unique) {
  return Wrapped([&](ZoltEngine& engine) {
    return engine.EnsureIndex(collection, name, std::move(expression), unique);
  });
}

// With a transaction and two open readers held_ is 3: detaching the readers brings it to 1, so
// transaction_running_ is still set and the rollback runs before the last close. Each step is
// caught separately so that one failure doesn't keep the rest from being released; the first is
// rethrown at the end.
void SharedEngine::Dispose() {
  if (!lock_.HeldByCurrentThread() || held_ == 0)
    return;
  TryCatch tc;
  // Readers first: each holds a cursor of the engine and one acquisition.
  for (SharedDataReader* reader : std::exchange(readers_, {})) {
    reader->Detach();
    tc.Catch([&] { CloseDatabase(); });
  }
  if (transaction_running_) {
    transaction_running_ = false;
    tc.Catch([&] { Engine().Rollback(); });
    tc.Catch([&] { CloseDatabase(); });
  }
  while (held_ > 0)
    tc.Catch([&] { CloseDatabase(); });
  if (!tc.Exceptions.empty())
    std::rethrow_exception(tc.Exceptions.front());
}

}  // namespace docdb
