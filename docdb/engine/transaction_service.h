#pragma once
// One transaction of one thread (or one query): one snapshot per collection it touches, the
// bookkeeping of the pages it changes, the write of its pages to the log at safepoints and at
// commit, and the rollback that discards its changes and gives back the pages it allocated.
// Created and released only by the TransactionMonitor; used by one thread at a time.
//
// A commit returns only once its pages are on the disk (the log writer has synced them), and
// only then are they confirmed in the log index and visible to new snapshots.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "docdb/engine/cursor_info.h"
#include "docdb/engine/disk_reader.h"
#include "docdb/engine/disk_service.h"
#include "docdb/engine/header_page.h"
#include "docdb/engine/lock_mode.h"
#include "docdb/engine/lock_service.h"
#include "docdb/engine/snapshot.h"
#include "docdb/engine/transaction_pages.h"
#include "docdb/engine/wal_index_service.h"

namespace docdb {

class TransactionMonitor;

class TransactionService {
 public:
  TransactionService(HeaderPage& header, LockService& locker, DiskService& disk,
                     WalIndexService& wal_index, int32_t max_transaction_size,
                     TransactionMonitor& monitor, bool query_only);
  ~TransactionService();
  TransactionService(const TransactionService&) = delete;
  TransactionService& operator=(const TransactionService&) = delete;

  // The transaction's snapshot of the collection. A replaced snapshot (a Read one upgraded to
  // Write) is disposed but stays alive for whoever still holds it.
  std::shared_ptr<Snapshot> CreateSnapshot(LockMode mode, const std::string& collection,
                                           bool add_if_not_exists);
  // Spills the dirty pages to the log and drops every cached page once the page allowance is
  // used up (and cannot grow). ZoltException code 0 when the transaction is not active.
  void Safepoint();
  void Commit();
  void Rollback();
  // Drops an active transaction's pages, leaves its collection locks, closes its reader.
  void Dispose();

  uint32_t TransactionID() const { return transaction_id_; }
  std::thread::id ThreadID() const { return thread_id_; }
  std::chrono::system_clock::time_point StartTime() const { return start_time_; }
  TransactionState State() const { return state_.load(); }
  LockMode Mode() const { return mode_; }
  bool QueryOnly() const { return query_only_; }
  TransactionPages& Pages() { return pages_; }
  // Keyed by the folded collection name, in its order.
  using SnapshotList = std::vector<std::pair<std::string, std::shared_ptr<Snapshot>>>;
  const SnapshotList& Snapshots() const { return snapshots_; }

  bool ExplicitTransaction = false;
  // Changed only under the monitor's mutex; atomic so that the owner's safepoint check may read
  // it without that mutex.
  std::atomic<int32_t> MaxTransactionSize;
  // The cursors open on this transaction; changed only by its own thread.
  std::vector<std::shared_ptr<CursorInfo>> OpenCursors;

 private:
  int PersistDirtyPages(bool commit, uint64_t& last_sequence);
  void ReturnNewPages();
  void DiscardWritePages(Snapshot& snapshot);

  HeaderPage& header_;
  LockService& locker_;
  DiskService& disk_;
  WalIndexService& wal_index_;
  TransactionMonitor& monitor_;
  bool query_only_;
  uint32_t transaction_id_;
  std::thread::id thread_id_;
  std::chrono::system_clock::time_point start_time_;
  std::atomic<TransactionState> state_{TransactionState::Active};
  LockMode mode_ = LockMode::Read;
  TransactionPages pages_;
  DiskReader reader_;
  // A transaction touches few collections: a sorted list finds, adds and drops them with less
  // work than a tree.
  SnapshotList snapshots_;
};

std::string TransactionStateName(TransactionState state);

}  // namespace docdb
