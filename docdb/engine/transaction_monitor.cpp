/*
 * Keeps the open transactions in transactions_, each thread's current one in slots_ and the
 * unassigned page budget in free_pages_, all under mutex_. GetTransaction registers a transaction
 * with its grant, then enters the transaction lock outside the mutex; ReleaseTransaction takes
 * these steps back. CheckSafepoint enlarges an allowance while free pages last. A thread enters
 * the lock once however many transactions it has open, and leaves it with the last of them.
 */
#include "docdb/engine/transaction_monitor.h"

#include <algorithm>

#include "docdb/document/block_pool.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

TransactionMonitor::TransactionMonitor(HeaderPage& header, LockService& locker, DiskService& disk,
                                       WalIndexService& wal_index, int32_t cache_pages)
    : header_(header),
      locker_(locker),
      disk_(disk),
      wal_index_(wal_index),
      cache_pages_(cache_pages) {
  if (cache_pages < kInitialSize)
    throw ArgumentOutOfRangeException("CachePages", "CachePages must be at least 1000");
}

TransactionMonitor::~TransactionMonitor() {
  Dispose();
}

std::shared_ptr<TransactionService> TransactionMonitor::GetTransaction(bool create, bool query_only,
                                                                       bool& is_new) {
  std::thread::id self = std::this_thread::get_id();
  std::shared_ptr<TransactionService> transaction;
  bool already_in_lock = false;
  {
    std::lock_guard lock(mutex_);
    auto slot = slots_.find(self);
    // Query-only transactions never get a slot, so a thread that has only those open receives a
    // new transaction here when create is set.
    if (!create || slot != slots_.end()) {
      is_new = false;
      return slot != slots_.end() ? slot->second : nullptr;
    }
    is_new = true;
    if (static_cast<int>(transactions_.size()) >= kTransactionLimit) {
      throw ZoltException(0, "Maximum number of transactions reached");
    }
    int32_t initial = GetInitialSize();
    // The thread may still have a query-only transaction open, which is in the table but not in
    // slots_. It already entered the lock, so it must not enter again.
    for (const auto& other : transactions_) {
      if (other->ThreadID() == self)
        already_in_lock = true;
    }
    transaction = detail::MakePooled<TransactionService>(header_, locker_, disk_, wal_index_,
                                                         initial, *this, query_only);
    transactions_.push_back(transaction);
  }
  if (!already_in_lock) {
    try {
      // Entering can wait for other threads, and those need mutex_ to release their transactions,
      // so it must not be held here.
      locker_.EnterTransaction();
    } catch (...) {
      transaction->Dispose();
      std::lock_guard lock(mutex_);
      // Undoes the registration: the grant returns to the budget and the entry leaves the table.
      // No slot has been set yet.
      free_pages_ += transaction->MaxTransactionSize;
      Erase(transaction->TransactionID());
      throw;
    }
  }
  if (!query_only) {
    std::lock_guard lock(mutex_);
    // Set only after the lock is entered, so a failed entry leaves the thread without a current
    // transaction.
    slots_[self] = transaction;
  }
  return transaction;
}

void TransactionMonitor::ReleaseTransaction(
    const std::shared_ptr<TransactionService>& transaction) {
  // Its thread leaves the lock even when dropping its pages fails.
  std::exception_ptr dispose_error;
  try {
    transaction->Dispose();
  } catch (...) {
    dispose_error = std::current_exception();
  }
  bool keep_lock = false;
  {
    std::lock_guard lock(mutex_);
    // Released already (an error after the commit's own release) or by Dispose.
    if (!Erase(transaction->TransactionID())) {
      if (dispose_error)
        std::rethrow_exception(dispose_error);
      return;
    }
    // Returns the whole current allowance, including what TryExtend added and less what later
    // transactions took from it.
    free_pages_ += transaction->MaxTransactionSize;
    // The released entry is already erased, so a match means another transaction of that thread
    // still relies on the lock.
    for (const auto& other : transactions_) {
      if (other->ThreadID() == transaction->ThreadID())
        keep_lock = true;
    }
  }
  if (!keep_lock)
    locker_.ExitTransaction(transaction->ThreadID());
  if (!transaction->QueryOnly()) {
    std::lock_guard lock(mutex_);
    auto slot = slots_.find(transaction->ThreadID());
    Constants::ENSURE(slot != slots_.end() && slot->second == transaction,
                      "current thread must contains transaction parameter");
    slots_.erase(slot);
  }
  if (dispose_error)
    std::rethrow_exception(dispose_error);
}

std::shared_ptr<TransactionService> TransactionMonitor::GetThreadTransaction() {
  std::lock_guard lock(mutex_);
  std::thread::id self = std::this_thread::get_id();
  auto slot = slots_.find(self);
  if (slot != slots_.end())
    return slot->second;
  for (const auto& transaction : transactions_) {
    if (transaction->ThreadID() == self)
      return transaction;
  }
  return nullptr;
}

// The caller holds mutex_. A newcomer gets a full grant while the budget has one; after that each
// open transaction gives up a thousandth of its allowance. With 50 transactions at 2000 pages,
// each gives 2 and the newcomer starts with 100, so the total handed out is unchanged.
int32_t TransactionMonitor::GetInitialSize() {
  if (free_pages_ >= kInitialSize) {
    free_pages_ -= kInitialSize;
    return kInitialSize;
  }
  int32_t sum = 0;
  for (const auto& transaction : transactions_) {
    int32_t share = transaction->MaxTransactionSize / kInitialSize;
    transaction->MaxTransactionSize -= share;
    sum += share;
  }
  return sum;
}

// The caller holds mutex_. Growth comes in whole grants: with cache_pages_ at 2500, an allowance
// of 1000 can reach 2000, but not 3000.
bool TransactionMonitor::TryExtend(TransactionService& transaction) {
  if (free_pages_ < kInitialSize || transaction.MaxTransactionSize + kInitialSize > cache_pages_)
    return false;
  transaction.MaxTransactionSize += kInitialSize;
  free_pages_ -= kInitialSize;
  return true;
}

bool TransactionMonitor::Erase(uint32_t transaction_id) {
  auto found = std::find_if(transactions_.begin(), transactions_.end(), [&](const auto& entry) {
    return entry->TransactionID() == transaction_id;
  });
  if (found == transactions_.end())
    return false;
  transactions_.erase(found);
  return true;
}

bool TransactionMonitor::CheckSafepoint(TransactionService& transaction) {
  // Below its allowance a transaction needs no safepoint: only its own thread grows its size,
  // and a shrink of the allowance by another thread that this read misses is one the mutex
  // would have ordered after the check.
  if (transaction.Pages().TransactionSize < transaction.MaxTransactionSize.load())
    return false;
  std::lock_guard lock(mutex_);
  // Tested again under the mutex, since the allowance may have changed. TryExtend must come second
  // because it spends budget: it runs only for a transaction that has used up its allowance, and a
  // successful extension means no safepoint.
  return transaction.Pages().TransactionSize >= transaction.MaxTransactionSize &&
         !TryExtend(transaction);
}

std::vector<std::shared_ptr<TransactionService>> TransactionMonitor::Transactions() {
  // Copied under the mutex, so callers can walk the list while transactions begin and end.
  std::lock_guard lock(mutex_);
  return transactions_;
}

int32_t TransactionMonitor::FreePages() {
  std::lock_guard lock(mutex_);
  return free_pages_;
}

void TransactionMonitor::Dispose() {
  std::vector<std::shared_ptr<TransactionService>> transactions;
  {
    std::lock_guard lock(mutex_);
    // The tables are emptied under the mutex and the transactions disposed outside it. A later
    // ReleaseTransaction then finds no entry and returns early, and a second Dispose has nothing
    // to do.
    transactions.swap(transactions_);
    slots_.clear();
  }
  for (const auto& transaction : transactions)
    transaction->Dispose();
}

}  // namespace docdb
