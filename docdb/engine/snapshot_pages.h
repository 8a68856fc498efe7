#pragma once
// A snapshot's pages by page ID: an open-addressing table, because a point query touches a dozen
// pages in a fresh snapshot and a node-based map paid an allocation and a free for each. An
// entry holds the page object the snapshot uses and, when the snapshot built it for itself, owns
// it. Page ID 0 (the header page) is never stored. Not thread-safe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "docdb/engine/base_page.h"

namespace docdb {

class SnapshotPages {
 public:
  struct Entry {
    uint32_t PageID = 0;  // 0: a free slot
    BasePage* Page = nullptr;
    std::unique_ptr<BasePage> Owned;
  };

  size_t Size() const { return size_; }

  BasePage* Find(uint32_t page_id) const {
    if (size_ == 0)
      return nullptr;
    for (size_t slot = Home(page_id);; slot = (slot + 1) & mask_) {
      const Entry& entry = slots_[slot];
      if (entry.PageID == page_id)
        return entry.Page;
      if (entry.PageID == 0)
        return nullptr;
    }
  }
  // The entry of the page, nullptr when absent; valid until the table changes.
  Entry* FindEntry(uint32_t page_id) {
    if (size_ == 0)
      return nullptr;
    for (size_t slot = Home(page_id);; slot = (slot + 1) & mask_) {
      Entry& entry = slots_[slot];
      if (entry.PageID == page_id)
        return &entry;
      if (entry.PageID == 0)
        return nullptr;
    }
  }

  // Adds the page or replaces its entry.
  void Put(uint32_t page_id, BasePage* page, std::unique_ptr<BasePage> owned) {
    if ((size_ + 1) * 2 > slots_.size())
      Grow();
    for (size_t slot = Home(page_id);; slot = (slot + 1) & mask_) {
      Entry& entry = slots_[slot];
      if (entry.PageID == 0)
        size_++;
      if (entry.PageID == 0 || entry.PageID == page_id) {
        entry.PageID = page_id;
        entry.Page = page;
        entry.Owned = std::move(owned);
        return;
      }
    }
  }

  void Erase(uint32_t page_id) {
    if (size_ == 0)
      return;
    size_t slot = Home(page_id);
    while (slots_[slot].PageID != page_id) {
      if (slots_[slot].PageID == 0)
        return;
      slot = (slot + 1) & mask_;
    }
    // Shifts back the entries after the hole that would no longer be reached from their home.
    for (size_t next = (slot + 1) & mask_; slots_[next].PageID != 0; next = (next + 1) & mask_) {
      size_t home = Home(slots_[next].PageID);
      bool reachable = slot <= next ? (home > slot && home <= next) : (home > slot || home <= next);
      if (!reachable) {
        slots_[slot] = std::move(slots_[next]);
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
    if (size_ == 0)
      return;
    for (Entry& entry : slots_)
      entry = Entry();
    size_ = 0;
  }

 private:
  static constexpr size_t kFirstCapacity = 64;

  size_t Home(uint32_t page_id) const {
    return static_cast<size_t>((page_id * 0x9E3779B1u) >> shift_) & mask_;
  }

  void Grow() {
    std::vector<Entry> old = std::move(slots_);
    size_t capacity = old.empty() ? kFirstCapacity : old.size() * 2;
    slots_ = std::vector<Entry>(capacity);
    mask_ = capacity - 1;
    shift_ = 32;
    for (size_t bits = capacity; bits > 1; bits >>= 1)
      shift_--;
    size_ = 0;
    for (Entry& entry : old) {
      if (entry.PageID != 0)
        Put(entry.PageID, entry.Page, std::move(entry.Owned));
    }
  }

  std::vector<Entry> slots_;
  size_t mask_ = 0;
  int shift_ = 32;
  size_t size_ = 0;
};

}  // namespace docdb
