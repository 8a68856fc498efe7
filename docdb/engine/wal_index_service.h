#pragma once
// The index of confirmed pages in the log file: for each page ID, the log positions of its
// confirmed versions in ascending version order, so each snapshot reads the version it may see.
// Rebuilt from the log at open (that is the whole of crash recovery); emptied by every
// checkpoint, which copies the confirmed pages into the data file and truncates the log.
// Thread-safe: look-ups share the index lock, confirmations and clearing take it exclusively.
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docdb/engine/disk_service.h"
#include "docdb/engine/header_page.h"
#include "docdb/engine/lock_service.h"
#include "docdb/engine/page_position.h"

namespace docdb {

class WalIndexService {
 public:
  WalIndexService(DiskService& disk, LockService& locker);

  uint32_t NextTransactionID() { return last_transaction_id_.fetch_add(1) + 1; }
  uint32_t LastTransactionID() const { return last_transaction_id_.load(); }
  int32_t CurrentReadVersion() const;

  // The log position of the page's newest version at or below `version`, or INT64_MAX (read the
  // data file). `log_version` is the version found.
  int64_t GetPageIndex(uint32_t page_id, int32_t version, int32_t& log_version) const;
  void ConfirmTransaction(uint32_t transaction_id, const std::vector<PagePosition>& pages);

  // Rebuilds the index from the log file; a confirmed header copy in the log replaces the
  // header's content. The transaction counter resumes above the highest ID in the log, so a new
  // transaction never shares an ID with one whose pages are still there. True when a header
  // copy replaced the header's content.
  bool RestoreIndex(HeaderPage& header);

  // Copies the confirmed log pages into the data file (waits for the exclusive lock).
  int Checkpoint();
  // The same, but gives up (returns 0) when any transaction is open or the lock is not free
  // within 10 ms.
  int TryCheckpoint();

  std::vector<uint32_t> ConfirmedTransactions() const;

 private:
  bool HasConfirmedPages() const;
  // Copies under the exclusive lock, leaving it afterwards when `must_exit`.
  int CheckpointExclusive(bool must_exit);
  int CheckpointInternal();
  // Empties the index and the log; `moved` maps the log position of each page's copy in the
  // data file to its data position (the cache keeps those copies, see MemoryCache).
  void Clear(const std::unordered_map<int64_t, int64_t>& moved);

  DiskService& disk_;
  LockService& locker_;
  mutable std::shared_mutex index_lock_;
  std::unordered_map<uint32_t, std::vector<std::pair<int32_t, int64_t>>> index_;
  std::unordered_set<uint32_t> confirmed_;
  int32_t current_read_version_ = 0;
  std::atomic<uint32_t> last_transaction_id_{0};
};

}  // namespace docdb
