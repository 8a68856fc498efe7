#pragma once
// The last page a reader took from a snapshot, kept while the next address lies on it and no
// page left the snapshot's cache (as a safepoint between two reads makes them): a walk or scan
// reads the nodes or documents of one page one after another. One reader's, on one thread.
#include <cstdint>

#include "docdb/engine/snapshot.h"

namespace docdb {

template <class T>
class HeldPage {
 public:
  T* Get(Snapshot& snapshot, uint32_t page_id) {
    if (page_ == nullptr || snapshot.PageChanges() != changes_ || page_->PageID != page_id) {
      page_ = snapshot.GetPage<T>(page_id);
      changes_ = snapshot.PageChanges();
    }
    return page_;
  }

 private:
  T* page_ = nullptr;
  uint64_t changes_ = 0;
};

}  // namespace docdb
