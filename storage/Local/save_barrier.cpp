/*
 * Makes finished deferred saves durable with one syncfs. BeforeSave opens the base folder once and
 * keeps the descriptor; Sync flushes through it when saved_ has moved past synced_, then drops the
 * covered folders from the process-wide list.
 */
#include "storage/Local/save_barrier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/Local/unsynced_folders.h"
#include "storage/platform_errors.h"

namespace storage {

SaveBarrier::~SaveBarrier() {
  if (int fd = fd_.load(); fd >= 0)
    ::close(fd);
}

dev_t SaveBarrier::BeforeSave(const std::string& base) {
  if (fd_.load(std::memory_order_acquire) >= 0)
    return device_;
  std::lock_guard guard(lock_);
  if (fd_.load() < 0) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      int error = errno;
      if (fd >= 0)
        ::close(fd);
      ThrowSystemError(error, "Cannot open the storage folder", base);
    }
    base_ = base;
    device_ = st.st_dev;
    // Published last: a caller that sees this descriptor without taking the lock reads device_ at
    // once.
    fd_.store(fd, std::memory_order_release);
  }
  return device_;
}

void SaveBarrier::Sync() {
  const uint64_t wanted = saved_.load(std::memory_order_acquire);
  if (wanted == synced_.load(std::memory_order_acquire))
    return;
  std::lock_guard guard(lock_);
  if (failure_ == 0 && synced_.load() >= wanted)
    return;  // covered by a barrier that began after those saves returned
  // Both are read before syncfs, so a save or folder that arrives while it runs is left for the
  // next barrier.
  const uint64_t covering = saved_.load(std::memory_order_acquire);
  const uint64_t mark = UnsyncedFolders::Process().Mark();
  if (failure_ == 0 && ::syncfs(fd_.load()) != 0)
    failure_ = errno;
  if (failure_ != 0)
    ThrowSystemError(failure_, "Cannot make the saved objects durable in", base_);
  UnsyncedFolders::Process().Covered(device_, mark);
  synced_.store(covering, std::memory_order_release);
}

}  // namespace storage
