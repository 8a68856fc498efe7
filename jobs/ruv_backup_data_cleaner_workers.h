#pragma once
// Runs the items of a cleaner step on a few threads of their own and returns when every item is
// done. The items must not throw and must leave the cleaner's counters and log alone: the caller
// takes their results in list order afterwards, so that its lines and counts read as if the
// items had run one after another.
#include <cstddef>
#include <functional>

namespace jobs {

class RuvBackupDataCleanerWorkers {
 public:
  // Catalogue files read at once: enough to overlap their key derivations and reads.
  static constexpr size_t kReaders = 4;
  // Storage deletions under way at once: each mostly waits on the file system or the network.
  static constexpr size_t kDeleters = 8;

  // Calls each(i) once for every i below count, on up to `threads` threads (the calling one
  // among them).
  static void ForEach(size_t count, size_t threads, const std::function<void(size_t)>& each);
};

}  // namespace jobs
