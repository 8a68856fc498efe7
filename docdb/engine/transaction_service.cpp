/*
 * Carries one transaction from its first snapshot to its end. CreateSnapshot opens one snapshot
 * per collection, all sharing pages_ and reader_. Safepoint empties them when the monitor grants
 * no more memory, writing dirty pages to the log unconfirmed. Commit writes the rest and makes
 * everything visible through the WAL index; Rollback drops the changes and puts newly allocated
 * pages on the free list. These four calls require the Active state, and Dispose ends any state.
 */
#include "docdb/engine/transaction_service.h"

#include <algorithm>
#include <mutex>

#include "docdb/document/block_pool.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/constants.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/transaction_monitor.h"

namespace docdb {

std::string TransactionStateName(TransactionState state) {
  switch (state) {
    case TransactionState::Active:
      return "Active";
    case TransactionState::Committed:
      return "Committed";
    case TransactionState::Aborted:
      return "Aborted";
    case TransactionState::Disposed:
      return "Disposed";
  }
  return std::to_string(static_cast<int>(state));
}

// Must run on the thread that is to own the transaction: the id taken here is what the monitor
// matches for the slot and the lock.
TransactionService::TransactionService(HeaderPage& header, LockService& locker, DiskService& disk,
                                       WalIndexService& wal_index, int32_t max_transaction_size,
                                       TransactionMonitor& monitor, bool query_only)
    : MaxTransactionSize(max_transaction_size),
      header_(header),
      locker_(locker),
      disk_(disk),
      wal_index_(wal_index),
      monitor_(monitor),
      query_only_(query_only),
      transaction_id_(wal_index.NextTransactionID()),
      thread_id_(std::this_thread::get_id()),
      start_time_(std::chrono::system_clock::now()),
      reader_(disk.GetReader()) {}

TransactionService::~TransactionService() {
  try {
    Dispose();
  } catch (...) {
    // Dispose fails only on a broken share counter; a destructor must not throw.
  }
}

std::shared_ptr<Snapshot> TransactionService::CreateSnapshot(LockMode mode,
                                                             const std::string& collection,
                                                             bool add_if_not_exists) {
  Constants::ENSURE(state_.load() == TransactionState::Active,
                    "transaction must be active to create new snapshot");
  // The entries are kept sorted by folded name, so the search yields either the match or the place
  // to insert.
  std::string key = FoldName(collection);
  auto found = std::lower_bound(
      snapshots_.begin(), snapshots_.end(), key,
      [](const auto& entry, const std::string& wanted) { return entry.first < wanted; });
  if (found != snapshots_.end() && found->first == key) {
    Snapshot& existing = *found->second;
    // A snapshot is replaced when a reader must become a writer, or when the collection must be
    // created and the snapshot has no collection page. Otherwise the existing one serves, so a
    // request for Read can get a Write snapshot back.
    bool upgrade = mode == LockMode::Write && existing.Mode() == LockMode::Read;
    bool create = add_if_not_exists && existing.GetCollectionPage() == nullptr;
    if (!upgrade && !create)
      return found->second;
    if (existing.Mode() == LockMode::Write)
      DiscardWritePages(existing);
    existing.Dispose();
    // The erase returns the following entry, which is still the sorted place for the replacement.
    found = snapshots_.erase(found);
  }
  if (mode == LockMode::Write)
    disk_.EnsureWritable();
  auto snapshot =
      detail::MakePooled<Snapshot>(mode, collection, header_, transaction_id_, pages_, locker_,
                                   wal_index_, reader_, disk_, add_if_not_exists);
  snapshots_.emplace(found, std::move(key), snapshot);
  // Marks the whole transaction as writing: Safepoint and Commit use this to decide whether dirty
  // pages must be persisted.
  if (mode == LockMode::Write)
    mode_ = LockMode::Write;
  return snapshot;
}

// Returns at once while the allowance suffices. Otherwise every snapshot is emptied, so page
// pointers obtained before the call must not be used after it.
void TransactionService::Safepoint() {
  if (state_.load() != TransactionState::Active) {
    throw ZoltException(0, "This transaction are invalid state");
  }
  if (!monitor_.CheckSafepoint(*this))
    return;
  if (mode_ == LockMode::Write) {
    uint64_t sequence = 0;
    // Must precede the clearing below, or the changes would be lost. Without the commit flag no
    // page is marked confirmed, so they do not take effect yet.
    PersistDirtyPages(false, sequence);
  }
  for (auto& [name, snapshot] : snapshots_)
    snapshot->Clear();
  pages_.TransactionSize = 0;
}

// Returns the number of pages sent to the log, the header copy included, and sets last_sequence
// for Commit to wait on. At most one page of a commit carries the confirmation mark: the header
// copy when the header changed, otherwise the last dirty page.
int TransactionService::PersistDirtyPages(bool commit, uint64_t& last_sequence) {
  bool header_changed = pages_.HeaderChanged();
  bool mark_last = commit && !header_changed;
  std::vector<std::pair<Snapshot*, BasePage*>> dirty;
  for (auto& [name, snapshot] : snapshots_) {
    if (snapshot->Mode() != LockMode::Write)
      continue;
    for (BasePage* page : snapshot->GetWritablePages(true, commit)) {
      dirty.emplace_back(snapshot.get(), page);
    }
  }
  int count = 0;
  bool spliced = false;
  auto splice = [&](BasePage* page) {
    Constants::ENSURE(header_changed, "must header be in lock");
    Constants::ENSURE(page->Type == PageType::Empty, "must be marked as deleted page");
    // Commit already holds this lock when the header changes, so it has to allow re-entry by the
    // same thread.
    std::lock_guard lock(header_.Lock);
    // Puts the deleted chain in front of the free list. With chain 7, 9 and first free page 4,
    // page 9 points to 4 and the header to 7. The old head must be saved in the tail before it is
    // overwritten.
    page->NextPageID = header_.FirstFreePageID;
    header_.FirstFreePageID = pages_.DeletedChainHead;
    spliced = true;
  };
  // The pages go to the log together at the end, so that the writer syncs them in one burst.
  std::vector<PageBuffer*> outgoing;
  // Entry i names the page in outgoing[i]. The header copy has no id here and must therefore come
  // last.
  std::vector<uint32_t> outgoing_ids;
  outgoing.reserve(dirty.size() + 2);
  outgoing_ids.reserve(dirty.size() + 2);
  // From here on the page's buffer belongs to the log: the snapshot no longer holds it.
  auto hand_over = [&](Snapshot& snapshot, BasePage* page) {
    outgoing_ids.push_back(page->PageID);
    outgoing.push_back(&page->UpdateBuffer());
    snapshot.Forget(page);
    count++;
  };
  for (size_t i = 0; i < dirty.size(); ++i) {
    auto [snapshot, page] = dirty[i];
    page->TransactionID = transaction_id_;
    // With three dirty pages and an unchanged header, only the third is marked.
    page->IsConfirmed = i + 1 == dirty.size() && mark_last;
    // Linking has to come before the hand-over, which writes the page's fields into its buffer and
    // gives the page up.
    if (commit && page->PageID == pages_.DeletedChainTail)
      splice(page);
    hand_over(*snapshot, page);
  }
  if (commit && pages_.DeletedPages > 0 && !spliced) {
    // The chain's last page went to the log at a safepoint and left the cache: read it back
    // from there and link it to the free list, or the chain would never join it.
    Snapshot* writer = nullptr;
    for (auto& [name, snapshot] : snapshots_) {
      if (snapshot->Mode() == LockMode::Write)
        writer = snapshot.get();
    }
    Constants::ENSURE(writer != nullptr, "deleted pages need a write snapshot");
    BasePage* tail = writer->GetPage<BasePage>(pages_.DeletedChainTail);
    splice(tail);
    tail->TransactionID = transaction_id_;
    // Deleted pages imply a changed header, so the header copy that follows carries the mark.
    tail->IsConfirmed = false;
    hand_over(*writer, tail);
  }
  if (commit && header_changed) {
    std::lock_guard lock(header_.Lock);
    header_.TransactionID = transaction_id_;
    header_.IsConfirmed = true;
    // The handlers change the header, so they must run before its fields are written to the
    // buffer.
    for (auto& handler : pages_.Commit)
      handler(header_);
    PageBuffer& buffer = header_.UpdateBuffer();
    // The log receives a copy because header_ goes on using its own buffer.
    PageBuffer* copy = disk_.Cache().NewPage();
    buffer.CopyTo(*copy);
    outgoing.push_back(copy);
    count++;
  }
  // A commit waits for its pages (Commit), so it writes them itself.
  disk_.WriteLogPages(outgoing, last_sequence, commit);
  for (size_t i = 0; i < outgoing_ids.size(); ++i)
    pages_.DirtyPages[outgoing_ids[i]] = PagePosition{outgoing_ids[i], outgoing[i]->Position};
  for (auto& [name, snapshot] : snapshots_) {
    if (snapshot->Mode() != LockMode::Write)
      continue;
    // Pages that were not changed return to the disk service instead of the log, and the snapshot
    // then drops its references to them.
    std::vector<BasePage*> clean = snapshot->GetWritablePages(false, commit);
    std::vector<PageBuffer*> buffers;
    for (BasePage* page : clean)
      buffers.push_back(&page->Buffer());
    disk_.DiscardCleanPages(buffers);
    for (BasePage* page : clean)
      snapshot->Forget(page);
  }
  return count;
}

void TransactionService::Commit() {
  TransactionState state = state_.load();
  if (state != TransactionState::Active)
    throw ZoltException::InvalidDatafileState(
        "transaction must be active to commit (current state: " + TransactionStateName(state) +
        ")");
  // A transaction that only read skips the log and just releases its snapshots.
  if (mode_ == LockMode::Write || pages_.HeaderChanged()) {
    // A commit that changes the header keeps its lock until it is confirmed: other
    // transactions may then take pages this one freed from the free list right away.
    std::unique_lock header_lock(header_.Lock, std::defer_lock);
    if (pages_.HeaderChanged())
      header_lock.lock();
    uint64_t sequence = 0;
    int count = PersistDirtyPages(true, sequence);
    if (count > 0) {
      // Confirmation must wait for this: otherwise other transactions could see changes that a
      // crash might still lose.
      disk_.Queue().WaitDurable(sequence);
      std::vector<PagePosition> positions;
      positions.reserve(pages_.DirtyPages.size());
      // Includes the pages written at safepoints, which become visible only with this
      // confirmation.
      for (auto& [id, position] : pages_.DirtyPages)
        positions.push_back(position);
      wal_index_.ConfirmTransaction(transaction_id_, positions);
    }
  }
  for (auto& [name, snapshot] : snapshots_)
    snapshot->Dispose();
  state_.store(TransactionState::Committed);
}

void TransactionService::DiscardWritePages(Snapshot& snapshot) {
  std::vector<PageBuffer*> dirty;
  for (BasePage* page : snapshot.GetWritablePages(true, true))
    dirty.push_back(&page->Buffer());
  disk_.DiscardDirtyPages(dirty);
  std::vector<PageBuffer*> clean;
  for (BasePage* page : snapshot.GetWritablePages(false, true))
    clean.push_back(&page->Buffer());
  disk_.DiscardCleanPages(clean);
  // Comes last, since the snapshot's pages still refer to the buffers that were just given back.
  snapshot.Clear();
}

void TransactionService::Rollback() {
  TransactionState state = state_.load();
  if (state != TransactionState::Active)
    throw ZoltException::InvalidDatafileState(
        "transaction must be active to rollback (current state: " + TransactionStateName(state) +
        ")");
  // Without this the allocated pages would belong to no collection and to no free list.
  if (!pages_.NewPages.empty())
    ReturnNewPages();
  for (auto& [name, snapshot] : snapshots_) {
    if (snapshot->Mode() == LockMode::Write)
      DiscardWritePages(*snapshot);
    snapshot->Dispose();
  }
  state_.store(TransactionState::Aborted);
}

// Requires at least one new page. Writes them as empty pages under a fresh transaction id and
// confirms that one, because the transaction being rolled back never will be. With new pages 12,
// 15 and first free page 8, the list becomes 12, 15, 8 and the header points to 12.
void TransactionService::ReturnNewPages() {
  uint32_t transaction_id = wal_index_.NextTransactionID();
  std::lock_guard lock(header_.Lock);
  // Any failure below restores this state, so the header in memory does not point to a list that
  // was never confirmed.
  std::unique_ptr<PageBuffer> saved = header_.Savepoint();
  try {
    std::vector<PageBuffer*> outgoing;
    uint64_t sequence = 0;
    for (size_t i = 0; i < pages_.NewPages.size(); ++i) {
      uint32_t page_id = pages_.NewPages[i];
      uint32_t next =
          i + 1 < pages_.NewPages.size() ? pages_.NewPages[i + 1] : header_.FirstFreePageID;
      PageBuffer* buffer = disk_.Cache().NewPage();
      BasePage page(buffer, page_id, PageType::Empty);
      page.NextPageID = next;
      page.TransactionID = transaction_id;
      page.IsConfirmed = false;
      page.IsDirty = true;
      // The page object ends with this iteration, so its fields must reach the buffer now.
      page.UpdateBuffer();
      outgoing.push_back(buffer);
    }
    header_.TransactionID = transaction_id;
    header_.FirstFreePageID = pages_.NewPages.front();
    header_.IsConfirmed = true;
    PageBuffer& buffer = header_.UpdateBuffer();
    PageBuffer* copy = disk_.Cache().NewPage();
    buffer.CopyTo(*copy);
    outgoing.push_back(copy);
    disk_.WriteLogPages(outgoing, sequence);
    std::vector<PagePosition> positions;
    // Runs over the new pages only; outgoing holds one more buffer, the header copy at its end.
    for (size_t i = 0; i < pages_.NewPages.size(); ++i)
      positions.push_back(PagePosition{pages_.NewPages[i], outgoing[i]->Position});
    wal_index_.ConfirmTransaction(transaction_id, positions);
  } catch (...) {
    header_.Restore(*saved);
    throw;
  }
}

// Repeated calls do nothing, which lets the destructor follow the monitor's own call. After Commit
// or Rollback the snapshots are already disposed, so only the entries and the reader remain to be
// released.
void TransactionService::Dispose() {
  if (state_.load() == TransactionState::Disposed)
    return;
  if (state_.load() == TransactionState::Active) {
    for (auto& [name, snapshot] : snapshots_) {
      if (snapshot->Mode() == LockMode::Write)
        DiscardWritePages(*snapshot);
      snapshot->Dispose();
    }
  }
  snapshots_.clear();
  reader_.Dispose();
  state_.store(TransactionState::Disposed);
}

}  // namespace docdb
