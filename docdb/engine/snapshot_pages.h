#pragma once
// A snapshot's pages by page ID: an open-addressing table, because a point query touches a dozen
// pages in a fresh snapshot and a node-based map paid an allocation and a free for each. An
// entry holds the page object the snapshot uses and, when the snapshot built it for itself, owns
// it (deleted when the entry goes). Page ID 0 (the header page) is never stored. Not
// thread-safe.
//
// The slot arrays are recycled per thread by size: a query's snapshot grows through the same
// sizes as the one before it, and fetching a large block from a heap full of small freed ones
// cost more than a range query's page reads.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "docdb/document/constants.h"
#include "docdb/engine/base_page.h"

namespace docdb {

class SnapshotPages {
 public:
  SnapshotPages() = default;
  ~SnapshotPages() {
    Clear();
    Recycle(std::move(slots_));
  }
  SnapshotPages(const SnapshotPages&) = delete;
  SnapshotPages& operator=(const SnapshotPages&) = delete;

  size_t Size() const { return size_; }
  // Counts the changes of the table: a page object found when it read N is still the page's
  // while it reads N.
  uint64_t Changes() const { return changes_; }

  BasePage* Find(uint32_t page_id) const {
    const Entry* entry = Lookup(page_id);
    return entry == nullptr ? nullptr : entry->Page;
  }
  // Whether the table owns the page's object (it built it), false when absent.
  bool Owns(uint32_t page_id) const {
    const Entry* entry = Lookup(page_id);
    return entry != nullptr && entry->Owned;
  }
  // Hands the owned object of a page over to the caller and drops the page from the table.
  std::unique_ptr<BasePage> Release(uint32_t page_id) {
    Entry* entry = const_cast<Entry*>(Lookup(page_id));
    Constants::ENSURE(entry != nullptr && entry->Owned, "page must be owned by the table");
    std::unique_ptr<BasePage> page(entry->Page);
    entry->Owned = false;
    Erase(page_id);
    return page;
  }

  // Adds the page or replaces its entry (an owned object replaced is deleted).
  void Put(uint32_t page_id, BasePage* page, std::unique_ptr<BasePage> owned) {
    if ((size_ + 1) * 2 > slots_.size())
      Grow();
    bool owns = owned != nullptr;
    owned.release();
    changes_++;
    Place(page_id, page, owns);
  }

  void Erase(uint32_t page_id) {
    Entry* found = const_cast<Entry*>(Lookup(page_id));
    if (found == nullptr)
      return;
    changes_++;
    if (found->Owned)
      delete found->Page;
    size_t slot = static_cast<size_t>(found - slots_.data());
    // Shifts back the entries after the hole that would no longer be reached from their home.
    for (size_t next = (slot + 1) & mask_; slots_[next].PageID != 0; next = (next + 1) & mask_) {
      size_t home = Home(slots_[next].PageID);
      bool reachable = slot <= next ? (home > slot && home <= next) : (home > slot || home <= next);
      if (!reachable) {
        slots_[slot] = slots_[next];
        slot = next;
      }
    }
    slots_[slot] = Entry();
    size_--;
  }

  template <class Visit>
  void ForEach(Visit visit) const {
    if (size_ == 0)
      return;
    for (const Entry& entry : slots_) {
      if (entry.PageID != 0)
        visit(entry.PageID, entry.Page);
    }
  }

  void Clear() {
    Clear([](BasePage*) {});
  }
  // Visits each page just before its entry goes: one pass over the table.
  template <class Visit>
  void Clear(Visit visit) {
    if (size_ == 0)
      return;
    changes_++;
    for (Entry& entry : slots_) {
      if (entry.PageID == 0)
        continue;
      visit(entry.Page);
      if (entry.Owned)
        delete entry.Page;
      entry = Entry();
    }
    size_ = 0;
  }

 private:
  // Plain data, so that growing and clearing the table stay cheap; Owned says whether Page is
  // the table's to delete.
  struct Entry {
    uint32_t PageID = 0;  // 0: a free slot
    bool Owned = false;
    BasePage* Page = nullptr;
  };
  static constexpr size_t kFirstCapacity = 64;
  // Sizes 64 to 16384 slots are recycled: at most 512 KiB a thread.
  static constexpr size_t kRecycledSizes = 9;

  static std::array<std::vector<Entry>, kRecycledSizes>& Spares() {
    thread_local std::array<std::vector<Entry>, kRecycledSizes> spares;
    return spares;
  }
  static size_t SizeClass(size_t capacity) {
    size_t size_class = 0;
    while ((kFirstCapacity << size_class) < capacity)
      size_class++;
    return size_class;
  }
  // An array of free slots.
  static std::vector<Entry> Slots(size_t capacity) {
    size_t size_class = SizeClass(capacity);
    if (size_class < kRecycledSizes && !Spares()[size_class].empty())
      return std::move(Spares()[size_class]);
    return std::vector<Entry>(capacity);
  }
  // Keeps an array whose slots are all free for the next table of its size on this thread.
  static void Recycle(std::vector<Entry> slots) {
    size_t size_class = SizeClass(slots.size());
    if (!slots.empty() && size_class < kRecycledSizes && Spares()[size_class].empty())
      Spares()[size_class] = std::move(slots);
  }

  size_t Home(uint32_t page_id) const {
    return static_cast<size_t>((page_id * 0x9E3779B1u) >> shift_) & mask_;
  }

  const Entry* Lookup(uint32_t page_id) const {
    if (size_ == 0)
      return nullptr;
    for (size_t slot = Home(page_id);; slot = (slot + 1) & mask_) {
      const Entry& entry = slots_[slot];
      if (entry.PageID == page_id)
        return &entry;
      if (entry.PageID == 0)
        return nullptr;
    }
  }

  void Place(uint32_t page_id, BasePage* page, bool owned) {
    for (size_t slot = Home(page_id);; slot = (slot + 1) & mask_) {
      Entry& entry = slots_[slot];
      if (entry.PageID == page_id) {
        if (entry.Owned && entry.Page != page)
          delete entry.Page;
      } else if (entry.PageID == 0) {
        size_++;
      } else {
        continue;
      }
      entry = Entry{page_id, owned, page};
      return;
    }
  }

  void Grow() {
    std::vector<Entry> old = std::move(slots_);
    size_t capacity = old.empty() ? kFirstCapacity : old.size() * 2;
    slots_ = Slots(capacity);
    mask_ = capacity - 1;
    shift_ = 32;
    for (size_t bits = capacity; bits > 1; bits >>= 1)
      shift_--;
    size_ = 0;
    for (const Entry& entry : old) {
      if (entry.PageID != 0)
        Place(entry.PageID, entry.Page, entry.Owned);
    }
    std::fill(old.begin(), old.end(), Entry());
    Recycle(std::move(old));
  }

  std::vector<Entry> slots_;
  size_t mask_ = 0;
  int shift_ = 32;
  size_t size_ = 0;
  uint64_t changes_ = 0;
};

}  // namespace docdb
