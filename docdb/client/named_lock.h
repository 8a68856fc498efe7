#pragma once
// A machine-wide lock known by a name: every NamedLock of one name and folder, in this and every
// other process of the same user, excludes the others. It is re-entrant for its owning thread
// (each Acquire is matched by one Release on that thread) and passes to the next waiter when its
// owner ends without releasing it: the kernel drops the file lock of a dead process, and a
// thread's exit releases what the thread still holds. Every wait is bounded by the timeout.
//
// Mechanism: one lock file per name (0600, opened without following links) in a folder of this
// user (0700), locked with open-file-description locks. A second byte serves as a turnstile, so
// that an owner that releases and at once acquires again lets a waiting process in first.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace docdb {

struct NamedLockOptions {
  // Empty: DefaultFolder().
  std::filesystem::path Folder;
  // Acquire fails with ZoltException LOCK_TIMEOUT after this long.
  std::chrono::milliseconds Timeout{std::chrono::minutes(1)};
  // A wait longer than this is reported once to Warning.
  std::chrono::milliseconds WarnAfter{std::chrono::seconds(5)};
  // Where long waits and release failures of destructors are reported; empty: standard error.
  std::function<void(const std::string&)> Warning;
};

class NamedLock {
 public:
  // `label` names what the lock guards in messages (a data file's path). Creates the folder when
  // missing; fails with IOException when the folder is a link, not a folder, not this user's or
  // open to others.
  NamedLock(const std::string& name, std::string label, NamedLockOptions options = {});
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Waits at most the options' timeout; a thread that owns the lock takes it once more at once.
  void Acquire();
  // InvalidOperationException when the calling thread does not own the lock.
  void Release();
  bool HeldByCurrentThread() const;

  // A count kept in the lock file for the holders of the lock: a holder that changed what the
  // lock guards bumps it before releasing, so that a process which kept its view of the guarded
  // file across a release learns whether another holder wrote meanwhile. A new lock file counts
  // 0. Only the owning thread may call these (InvalidOperationException otherwise).
  uint64_t Generation() const;
  void BumpGeneration();

  const std::string& Name() const { return name_; }
  // The lock file's path.
  std::string FilePath() const;
  const NamedLockOptions& Options() const { return options_; }
  // Hands a message to the options' warning sink (standard error when there is none).
  void Warn(const std::string& message) const;

  // A folder of the effective user under the temporary folder ("/tmp/docdb-locks-<uid>").
  static std::filesystem::path DefaultFolder();

  struct State;

 private:
  void RequireOwner() const;

  std::string name_;
  std::string label_;
  NamedLockOptions options_;
  std::shared_ptr<State> state_;  // shared by every NamedLock of this process on the same file
};

}  // namespace docdb
