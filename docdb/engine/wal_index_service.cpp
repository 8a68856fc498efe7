/*
 * Tells a snapshot where in the log its version of a page lies, and folds the log back into the
 * data file. ConfirmTransaction gives each confirmed transaction the next read version, also
 * during the replay at open, and GetPageIndex searches those versions. A checkpoint runs under the
 * LockService's exclusive lock: it drains the write queue, copies the last confirmed copy of each
 * page, flushes, and then empties the index and the log together.
 */
#include "docdb/engine/wal_index_service.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "docdb/document/constants.h"

namespace docdb {

namespace ph = page_header;

namespace {

// A page copied from the log into the data file no longer belongs to a transaction.
void ClearLogHeaderFields(PageBuffer& buffer) {
  buffer.WriteUInt32(kNoPage, ph::kTransactionId);
  buffer.Write(false, ph::kIsConfirmed);
}

}  // namespace

WalIndexService::WalIndexService(DiskService& disk, LockService& locker)
    : disk_(disk), locker_(locker) {}

int32_t WalIndexService::CurrentReadVersion() const {
  std::shared_lock lock(index_lock_);
  return current_read_version_;
}

// Walks the page's versions from newest to oldest and takes the first one not above `version`:
// with versions 2, 5 and 9, a reader at 7 gets 5. INT64_MAX comes back in three cases that
// `log_version` tells apart: 0 for a reader at version 0, INT32_MAX for a page without an entry,
// and `version` itself when all entries are newer.
int64_t WalIndexService::GetPageIndex(uint32_t page_id, int32_t version,
                                      int32_t& log_version) const {
  if (version == 0) {
    log_version = 0;
    return INT64_MAX;
  }
  std::shared_lock lock(index_lock_);
  auto found = index_.find(page_id);
  if (found == index_.end()) {
    log_version = INT32_MAX;
    return INT64_MAX;
  }
  const auto& versions = found->second;
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (it->first <= version) {
      log_version = it->first;
      return it->second;
    }
  }
  log_version = version;
  return INT64_MAX;
}

void WalIndexService::ConfirmTransaction(uint32_t transaction_id,
                                         const std::vector<PagePosition>& pages) {
  std::unique_lock lock(index_lock_);
  // Raised before use, so the first confirmation gets version 1 and 0 stays free to mean the data
  // file. Because it only grows until the next Clear, appending keeps every version list
  // ascending.
  current_read_version_++;
  for (const PagePosition& page : pages) {
    // A page listed twice by one transaction gets two entries of the same version; the backward
    // search in GetPageIndex meets the later one first.
    index_[page.PageID].emplace_back(current_read_version_, page.Position);
  }
  confirmed_.insert(transaction_id);
}

bool WalIndexService::RestoreIndex(HeaderPage& header) {
  bool replaced = false;
  std::unordered_map<uint32_t, std::vector<PagePosition>> transactions;
  uint32_t highest = last_transaction_id_.load();
  disk_.ReadFull(FileOrigin::Log, [&](PageBuffer& buffer) {
    if (buffer.IsBlank())
      return true;
    uint32_t page_id = buffer.ReadUInt32(ph::kPageId);
    uint32_t transaction_id = buffer.ReadUInt32(ph::kTransactionId);
    bool confirmed = buffer.ReadBool(ph::kIsConfirmed);
    // Positions gather per transaction until a page with the confirmed flag turns up. A
    // transaction whose flagged page never reached the log stays out of the index, so its changes
    // are not seen.
    auto& positions = transactions[transaction_id];
    positions.push_back({page_id, buffer.Position});
    if (confirmed) {
      ConfirmTransaction(transaction_id, positions);
      if (static_cast<PageType>(buffer.ReadByte(ph::kPageType)) == PageType::Header) {
        std::lock_guard lock(header.Lock);
        header.Restore(buffer);
        // The header in memory must not keep the transaction ID and confirmed flag that came with
        // its log copy.
        header.TransactionID = kNoPage;
        header.IsConfirmed = false;
        replaced = true;
      }
    }
    // Unconfirmed transactions count as well, since their pages still lie in the log.
    highest = std::max(highest, transaction_id);
    return true;
  });
  last_transaction_id_.store(highest);
  return replaced;
}

bool WalIndexService::HasConfirmedPages() const {
  if (disk_.GetVirtualLength(FileOrigin::Log) == 0)
    return false;
  std::shared_lock lock(index_lock_);
  return !confirmed_.empty();
}

int WalIndexService::CheckpointExclusive(bool must_exit) {
  // Leaving in a destructor gives the lock back even when the copying throws.
  struct Leave {
    LockService& locker;
    bool must_exit;
    ~Leave() {
      if (must_exit)
        locker.LeaveExclusive();
    }
  } leave{locker_, must_exit};
  return CheckpointInternal();
}

int WalIndexService::Checkpoint() {
  if (!HasConfirmedPages())
    return 0;
  return CheckpointExclusive(locker_.EnterExclusive());
}

int WalIndexService::TryCheckpoint() {
  if (!HasConfirmedPages())
    return 0;
  bool must_exit = false;
  if (!locker_.TryEnterExclusive(must_exit))
    return 0;
  return CheckpointExclusive(must_exit);
}

int WalIndexService::CheckpointInternal() {
  disk_.Queue().Wait();
  Constants::ENSURE(disk_.Queue().Length() == 0, "no pages on queue when checkpoint");
  std::unordered_set<uint32_t> confirmed;
  {
    std::shared_lock lock(index_lock_);
    confirmed = confirmed_;
  }
  // The headers say which copy of each page is the last confirmed one; only that copy is
  // written, in page order, so that runs of consecutive pages reach the data file in one write.
  int count = 0;
  std::map<uint32_t, int64_t> last_copy;  // page ID -> log position of its last confirmed copy
  std::vector<int64_t> log_pages;
  for (int64_t position = 0; position < disk_.GetVirtualLength(FileOrigin::Log);
       position += kPageSize)
    log_pages.push_back(position);
  disk_.ReadLogPages(log_pages, [&](PageBuffer& buffer) {
    if (buffer.IsBlank() || confirmed.count(buffer.ReadUInt32(ph::kTransactionId)) == 0)
      return;
    // Positions were listed in ascending order, so a later copy replaces an earlier one. The count
    // rises for each copy: three confirmed copies of page 7 add 3, though one is written.
    last_copy[buffer.ReadUInt32(ph::kPageId)] = buffer.Position;
    count++;
  });
  std::vector<int64_t> copies;
  copies.reserve(last_copy.size());
  for (const auto& [page_id, position] : last_copy)
    copies.push_back(position);
  constexpr size_t kRunPages = 64;
  std::vector<uint8_t> run_bytes(kRunPages * kPageSize);
  std::vector<const uint8_t*> run;
  uint32_t run_first = 0;
  auto write_run = [&] {
    if (!run.empty())
      disk_.WriteDataPages(int64_t{run_first} * kPageSize, run.data(),
                           static_cast<int>(run.size()));
    run.clear();
  };
  auto next_id = last_copy.begin();
  disk_.ReadLogPages(copies, [&](PageBuffer& buffer) {
    // `next_id` advances in step with the pages read, so ReadLogPages has to deliver them in the
    // order of `copies`.
    uint32_t page_id = (next_id++)->first;
    // With pages 3, 4, 5 and 9, the run at 9 starts at 3, holds three pages and expects 6, so 3 to
    // 5 are written and 9 opens a new run. A run of 64 is written too, because `run_bytes` has no
    // further slot.
    if (!run.empty() && (page_id != run_first + run.size() || run.size() == kRunPages))
      write_run();
    if (run.empty())
      run_first = page_id;
    ClearLogHeaderFields(buffer);
    uint8_t* slot = run_bytes.data() + run.size() * kPageSize;
    std::memcpy(slot, buffer.Array() + buffer.Offset(), kPageSize);
    run.push_back(slot);
  });
  write_run();
  // Has to precede Clear: once the log is truncated, the data file holds the only copy of these
  // pages.
  disk_.FlushData();
  std::unordered_map<int64_t, int64_t> moved;
  for (const auto& [page_id, position] : last_copy)
    moved.emplace(position, static_cast<int64_t>(page_id) * kPageSize);
  Clear(moved);
  return count;
}

void WalIndexService::Clear(const std::unordered_map<int64_t, int64_t>& moved) {
  std::unique_lock lock(index_lock_);
  confirmed_.clear();
  index_.clear();
  // Back to 0, which sends new readers straight to the data file; the transaction counter is not
  // reset.
  current_read_version_ = 0;
  // The cached copies that reached the data file stay warm there, header-cleared as written.
  disk_.Cache().AdoptCheckpoint(moved, ClearLogHeaderFields);
  disk_.SetLength(0, FileOrigin::Log);
}

std::vector<uint32_t> WalIndexService::ConfirmedTransactions() const {
  std::shared_lock lock(index_lock_);
  return std::vector<uint32_t>(confirmed_.begin(), confirmed_.end());
}

}  // namespace docdb
