#pragma once
// The engine of one data file that this process keeps open between its acquisitions of the
// file's lock, for every SharedEngine of the process on the file (SharedFileTable hands it out).
// An operation enters it with the lock held and leaves it before the lock is released:
//   - the first entry reuses the kept engine only when the settings are the same and neither the
//     lock's generation nor the files changed since the last leaving; else it opens a fresh one;
//   - the last leaving hands the files over (ZoltEngine::HandOver: no writer handle or lock of
//     the file stays), bumps the generation when anything was written, and remembers the
//     generation and the files.
// A commit is durable when it returns, so a kept engine holds nothing that a crash could lose.
// Enter, Leave, Engine and CloseAtLastLeave need the file's lock held by the calling thread;
// Retire takes the lock itself; Close needs no lock, only that no thread uses the file. A forked
// child's copy leaves the parent's engine alone and starts without one.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "docdb/client/file_watch.h"
#include "docdb/client/named_lock.h"
#include "docdb/engine/engine_settings.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {

class SharedFile {
 public:
  // Where the failures of closing steps go (they are never thrown).
  using Warning = std::function<void(const std::string&)>;

  SharedFile();
  // Closes a kept engine as Close does (with failures to standard error).
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // True when this entry opened a fresh engine. A failed opening leaves no engine and propagates.
  bool Enter(const EngineSettings& settings, NamedLock& lock);
  // Once per Enter. When the hand-over fails the engine is closed and the failure propagates.
  void Leave(NamedLock& lock);
  ZoltEngine& Engine() { return *engine_; }
  // The last leaving closes the engine as a closing engine does (after a rebuild replaced the
  // files, or settings that cannot be kept).
  void CloseAtLastLeave() { close_at_last_leave_ = true; }

  // For the last object that used the file: the log copied into the data file and deleted, as a
  // closing engine does, so that no companion file stays beside a data file no one uses.
  void Retire(NamedLock& lock);
  // Closes the kept engine without writing or deleting anything.
  void Close(const Warning& warn);

 private:
  // In a forked child, forgets the parent's engine without touching it.
  void LeaveToParent();
  // Whether the kept engine still sees the file as it is.
  bool Reusable(const EngineSettings& settings, NamedLock& lock) const;
  // Closes a kept engine that is not reusable. When its data file was deleted or replaced, the
  // log it left (untouched since) belongs to the old file and must not reach a new one: it goes.
  void DropStale(NamedLock& lock);
  // Closes the kept engine as a closing engine does (checkpoint, log deleted when empty).
  void CloseEngine(NamedLock& lock);
  bool Wrote() const;

  pid_t pid_;
  std::unique_ptr<ZoltEngine> engine_;
  EngineSettings settings_;           // what engine_ was opened with
  std::unique_ptr<FileWatch> watch_;  // none: the engine is not kept past the last leaving
  uint64_t generation_ = 0;           // the lock's generation at the last leaving
  uint64_t writes_at_entry_ = 0;
  bool opened_by_this_use_ = false;
  bool close_at_last_leave_ = false;
  int uses_ = 0;  // entries not yet left, all on the lock's owning thread
  // Read by Retire before it takes the lock: whether the log was there at the last leaving.
  std::atomic<bool> log_left_{false};
};

}  // namespace docdb
