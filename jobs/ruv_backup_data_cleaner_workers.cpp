#include "jobs/ruv_backup_data_cleaner_workers.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace jobs {

void RuvBackupDataCleanerWorkers::ForEach(size_t count, size_t threads,
                                          const std::function<void(size_t)>& each) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++)
      each(i);
  };
  std::vector<std::jthread> helpers;
  for (size_t t = 1; t < std::min(threads, count); ++t)
    helpers.emplace_back(work);
  work();
}

}  // namespace jobs
