/*
 * Hands out list indices from one atomic counter shared by the calling thread and its helpers. The
 * variant for throwing items wraps each call, stores its exception under its index and keeps the
 * lowest failed one.
 */
#include "jobs/ruv_backup_data_cleaner_workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace jobs {

size_t RuvBackupDataCleanerWorkers::Readers() {
  constexpr size_t kAtLeast = 4;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  return std::max(kAtLeast, static_cast<size_t>(cores));
}

void RuvBackupDataCleanerWorkers::ForEach(size_t count, size_t threads,
                                          const std::function<void(size_t)>& each) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++)
      each(i);
  };
  // Declared after next and work, so destroyed first: the jthreads join there, before the locals
  // they refer to go away.
  std::vector<std::jthread> helpers;
  for (size_t t = 1; t < std::min(threads, count); ++t)
    helpers.emplace_back(work);
  work();
}

RuvBackupDataCleanerWorkers::Stop RuvBackupDataCleanerWorkers::ForEachUntilFailure(
    size_t count, size_t threads, const std::function<void(size_t)>& each) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<size_t> first_failed{count};
  ForEach(count, threads, [&](size_t i) {
    // first_failed only falls, so a skipped item always lies after the final failure: when 7 fails
    // and then 3, items 0 to 2 still run.
    if (i > first_failed)
      return;
    try {
      each(i);
    } catch (...) {
      failures[i] = std::current_exception();
      size_t seen = first_failed;
      while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
      }
    }
  });
  const size_t first = first_failed;
  return Stop{first, first < count ? failures[first] : nullptr};
}

}  // namespace jobs
