#pragma once
// Who may read, who may write a collection and who may checkpoint, for one open database.
// The transaction lock is a reader/writer lock without recursion: its shared side ("transaction"
// mode) is held by every thread with an open transaction, its exclusive side only by a
// checkpoint; waiting writers hold back new readers. Collection locks ("write" mode) are
// re-entrant, one per collection name (letter case ignored), created on first use. Every timed
// wait reads the TIMEOUT pragma at that moment. Thread-safe.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "docdb/engine/engine_pragmas.h"

namespace docdb {

class LockService {
 public:
  explicit LockService(const EnginePragmas& pragmas);
  LockService(const LockService&) = delete;
  LockService& operator=(const LockService&) = delete;

  // The calling thread holds the shared or the exclusive side.
  bool IsInTransaction();
  // Number of threads holding the shared side.
  int TransactionCount();
  // ZoltException 120 after TIMEOUT; nothing when the thread holds the exclusive side.
  void EnterTransaction();
  // Leaves the shared side for `thread`, which need not be the calling one (a reader may be
  // closed on another thread than the one that opened its transaction).
  void ExitTransaction(std::thread::id thread);
  // ZoltException 120 after TIMEOUT. Requires the calling thread to be in a transaction.
  void EnterLock(const std::string& collection);
  // ZoltException 126 for a name never locked.
  void ExitLock(const std::string& collection);
  // True when this call took the exclusive side (leave it with LeaveExclusive); false when the
  // thread held it already. ZoltException 120 after TIMEOUT.
  bool EnterExclusive();
  // Takes the exclusive side only when no thread is in a transaction, waiting at most 10 ms.
  bool TryEnterExclusive(bool& must_exit);
  void LeaveExclusive();

 private:
  using Clock = std::chrono::steady_clock;
  bool HoldsExclusive(std::thread::id thread = std::this_thread::get_id()) const {
    return has_writer_ && writer_ == thread;
  }
  bool IsReader(std::thread::id thread) const {
    return std::find(readers_.begin(), readers_.end(), thread) != readers_.end();
  }

  const EnginePragmas& pragmas_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Few threads at once: a list that keeps its room spares each transaction an allocation.
  std::vector<std::thread::id> readers_;
  bool has_writer_ = false;
  std::thread::id writer_;
  int waiting_writers_ = 0;
  // Re-entrant for its owning thread; may be released by another thread (an engine closing
  // over a transaction left open) and destroyed while held.
  struct CollectionLock {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int count = 0;
  };
  std::mutex collections_mutex_;
  std::unordered_map<std::string, std::unique_ptr<CollectionLock>> collections_;
};

}  // namespace docdb
