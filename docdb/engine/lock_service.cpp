/*
 * Keeps two independent kinds of lock. The shared and exclusive sides live in one reader list and
 * a few writer fields, guarded by mutex_, and waiters on either side sleep on changed_ until those
 * fields allow them in. Each collection has its own mutex, owner and count, so writers of
 * different collections do not wait for each other. A thread enters a transaction first, then its
 * collection locks.
 */
#include "docdb/engine/lock_service.h"

#include <algorithm>

#include "docdb/document/bson_document.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

LockService::LockService(const EnginePragmas& pragmas) : pragmas_(pragmas) {}

bool LockService::IsInTransaction() {
  std::lock_guard lock(mutex_);
  return HoldsExclusive() || IsReader(std::this_thread::get_id());
}

int LockService::TransactionCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(readers_.size());
}

void LockService::EnterTransaction() {
  std::unique_lock lock(mutex_);
  if (HoldsExclusive())
    return;
  auto may_enter = [&] { return !has_writer_ && waiting_writers_ == 0; };
  // The clock and the pragma are read only for a wait: each query enters here.
  if (!may_enter()) {
    auto timeout = pragmas_.Timeout();
    if (!changed_.wait_until(lock, Clock::now() + timeout, may_enter))
      throw ZoltException::LockTimeout("transaction", timeout);
  }
  std::thread::id self = std::this_thread::get_id();
  // A thread is listed once however often it enters, so a single ExitTransaction removes it.
  if (!IsReader(self))
    readers_.push_back(self);
}

void LockService::ExitTransaction(std::thread::id thread) {
  std::lock_guard lock(mutex_);
  if (HoldsExclusive(thread))
    return;
  auto reader = std::find(readers_.begin(), readers_.end(), thread);
  if (reader == readers_.end())
    return;
  *reader = readers_.back();
  // The order of readers means nothing, so the last one fills the gap instead of shifting the
  // rest.
  readers_.pop_back();
  changed_.notify_all();
}

void LockService::EnterLock(const std::string& collection) {
  Constants::ENSURE(IsInTransaction(), "Use EnterTransaction() before EnterLock(name)");
  CollectionLock* locker;
  {
    std::lock_guard lock(collections_mutex_);
    auto& slot = collections_[FoldName(collection)];
    if (!slot)
      slot = std::make_unique<CollectionLock>();
    // Entries are not erased and the lock lives behind a unique_ptr, so this pointer outlasts a
    // rehash and the wait below need not hold collections_mutex_.
    locker = slot.get();
  }
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(pragmas_.Timeout());
  std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(locker->mutex);
  if (locker->count > 0 && locker->owner == self) {
    locker->count++;
    return;
  }
  if (!locker->released.wait_until(lock, Clock::now() + timeout,
                                   [&] { return locker->count == 0; })) {
    throw ZoltException::LockTimeout("write", collection, pragmas_.Timeout());
  }
  locker->owner = self;
  locker->count = 1;
}

void LockService::ExitLock(const std::string& collection) {
  CollectionLock* locker = nullptr;
  {
    std::lock_guard lock(collections_mutex_);
    auto found = collections_.find(FoldName(collection));
    if (found != collections_.end())
      locker = found->second.get();
  }
  if (locker == nullptr)
    throw ZoltException::CollectionLockerNotFound(collection);
  std::lock_guard lock(locker->mutex);
  // Two enters need two exits: the first takes the count from 2 to 1 and wakes nobody, the second
  // reaches 0 and wakes one waiter.
  if (locker->count > 0 && --locker->count == 0)
    locker->released.notify_one();
}

bool LockService::EnterExclusive() {
  std::unique_lock lock(mutex_);
  if (HoldsExclusive())
    return false;
  // The wait below needs an empty reader list, so a reader would be waiting for itself.
  if (IsReader(std::this_thread::get_id())) {
    throw InvalidOperationException(
        "Write lock may not be acquired with read lock held. This pattern is prone to deadlocks.");
  }
  auto timeout = pragmas_.Timeout();
  // From here new readers are held back, so the present ones drain and a steady stream of them
  // cannot starve the writer.
  waiting_writers_++;
  bool entered = changed_.wait_until(lock, Clock::now() + timeout,
                                     [&] { return !has_writer_ && readers_.empty(); });
  waiting_writers_--;
  if (!entered) {
    // Readers held back only by the waiting count must test it again, as no other change may come
    // to wake them.
    changed_.notify_all();
    throw ZoltException::LockTimeout("exclusive", timeout);
  }
  has_writer_ = true;
  writer_ = std::this_thread::get_id();
  return true;
}

bool LockService::TryEnterExclusive(bool& must_exit) {
  must_exit = false;
  std::unique_lock lock(mutex_);
  if (HoldsExclusive())
    return true;
  // Any reader, the caller included, refuses at once; the 10 ms are spent only while another
  // thread holds the exclusive side.
  if (!readers_.empty())
    return false;
  waiting_writers_++;
  bool entered = changed_.wait_until(lock, Clock::now() + std::chrono::milliseconds(10),
                                     [&] { return !has_writer_ && readers_.empty(); });
  waiting_writers_--;
  if (!entered) {
    changed_.notify_all();
    return false;
  }
  Constants::ENSURE(!IsReader(std::this_thread::get_id()), "must have no other transaction here");
  has_writer_ = true;
  writer_ = std::this_thread::get_id();
  must_exit = true;
  return true;
}

void LockService::LeaveExclusive() {
  std::lock_guard lock(mutex_);
  if (!HoldsExclusive())
    return;
  has_writer_ = false;
  changed_.notify_all();
}

}  // namespace docdb
