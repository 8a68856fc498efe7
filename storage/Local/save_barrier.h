#pragma once
// The barrier of one provider's deferred saves: one syncfs of the base folder's file system,
// taken only when deferred saves returned since the last barrier. The file system is opened
// before the first deferred save writes and kept open, so that syncfs reports every writeback
// failure from then on. After a failed barrier every later one fails too: a save it may have
// lost can be held by a later group. Thread-safe; a barrier covers every deferred save that
// returned before it began, of whichever thread.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace storage {

class SaveBarrier {
 public:
  SaveBarrier() = default;
  ~SaveBarrier();
  SaveBarrier(const SaveBarrier&) = delete;
  SaveBarrier& operator=(const SaveBarrier&) = delete;

  // Before a deferred save writes into the base folder (the same at every call): its device.
  // Throws IoError when the base folder cannot be opened.
  dev_t BeforeSave(const std::string& base);
  // After a deferred save returned.
  void Saved() { saved_.fetch_add(1, std::memory_order_acq_rel); }
  // Throws IoError when the file system reports a failure, now or at an earlier barrier.
  void Sync();

 private:
  std::mutex lock_;  // opening, and one barrier at a time
  std::atomic<int> fd_{-1};
  std::string base_;
  dev_t device_ = 0;
  std::atomic<uint64_t> saved_{0};
  std::atomic<uint64_t> synced_{0};
  int failure_ = 0;  // errno of a failed barrier
};

}  // namespace storage
