#pragma once
// Creates, finds and releases the transactions of one database: at most one current
// transaction per thread (a query-only transaction stays out of the thread's slot), at most 100
// open at once, and a budget of 100000 in-memory pages shared among them in grants of 1000, no
// transaction holding more than the engine's CachePages.
// Thread-safe: the table, the slots and the budget are guarded by one mutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "docdb/engine/transaction_service.h"

namespace docdb {

class TransactionMonitor {
 public:
  static constexpr int kTransactionLimit = 100;
  static constexpr int32_t kPageBudget = 100000;
  static constexpr int32_t kInitialSize = 1000;

  // ArgumentOutOfRangeException "CachePages" when `cache_pages` is below one grant.
  TransactionMonitor(HeaderPage& header, LockService& locker, DiskService& disk,
                     WalIndexService& wal_index, int32_t cache_pages);
  ~TransactionMonitor();

  // With `create`, the thread's transaction or a new one (ZoltException code 0 "Maximum number
  // of transactions reached" beyond the limit; the lock time-out of the transaction lock).
  std::shared_ptr<TransactionService> GetTransaction(bool create, bool query_only, bool& is_new);
  void ReleaseTransaction(const std::shared_ptr<TransactionService>& transaction);
  // The thread's transaction, or the first open one the thread created, or none.
  std::shared_ptr<TransactionService> GetThreadTransaction();
  // True when the transaction has used its allowance and it could not grow.
  bool CheckSafepoint(TransactionService& transaction);
  std::vector<std::shared_ptr<TransactionService>> Transactions();
  int32_t FreePages();
  void Dispose();

 private:
  int32_t GetInitialSize();
  bool TryExtend(TransactionService& transaction);
  // False when the table holds no such transaction.
  bool Erase(uint32_t transaction_id);

  HeaderPage& header_;
  LockService& locker_;
  DiskService& disk_;
  WalIndexService& wal_index_;
  std::mutex mutex_;
  // In the order they began; a short list, so that a query's transaction allocates no node.
  std::vector<std::shared_ptr<TransactionService>> transactions_;
  std::unordered_map<std::thread::id, std::shared_ptr<TransactionService>> slots_;
  int32_t free_pages_ = kPageBudget;
  const int32_t cache_pages_;
};

}  // namespace docdb
