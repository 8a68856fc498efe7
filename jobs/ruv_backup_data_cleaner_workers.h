#pragma once
// Runs the items of a cleaner step on a few threads of their own and returns when every item is
// done. The items must leave the cleaner's counters and log alone: the caller takes their results
// in list order afterwards, so that its lines, counts and failure read as if the items had run
// one after another.
#include <cstddef>
#include <exception>
#include <functional>

namespace jobs {

class RuvBackupDataCleanerWorkers {
 public:
  // Catalogue files read at once: one a core this process may run on, so that their key
  // derivations (CPU) run side by side, and at least 4, so that their reads overlap.
  static size_t Readers();
  // Storage deletions under way at once: each mostly waits on the file system or the network.
  static constexpr size_t kDeleters = 8;

  struct Stop {
    size_t FirstFailed = 0;  // the number of items when none failed
    std::exception_ptr Failure;
  };

  // Calls each(i) once for every i below count, on up to `threads` threads (the calling one
  // among them); each must not throw.
  static void ForEach(size_t count, size_t threads, const std::function<void(size_t)>& each);
  // Like ForEach for items that may throw: an item that throws keeps every item after it in list
  // order from starting (those under way finish), while the items before it all run, so the first
  // failure in list order is the one a run of the items one by one would meet.
  static Stop ForEachUntilFailure(size_t count, size_t threads,
                                  const std::function<void(size_t)>& each);
};

}  // namespace jobs
