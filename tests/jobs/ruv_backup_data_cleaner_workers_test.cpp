// The cleaner's worker threads: every item runs once, and a failure stops the items after it in
// list order only, so the failure reported is the one a run of the items one by one would meet.
#include "jobs/ruv_backup_data_cleaner_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace jobs {
namespace {

using Workers = RuvBackupDataCleanerWorkers;

TEST(RuvBackupDataCleanerWorkersTest, EveryItemRunsOnce) {
  for (size_t count : {0u, 1u, 2u, 7u, 500u}) {
    std::vector<std::atomic<int>> runs(count);
    Workers::ForEach(count, Workers::kDeleters, [&](size_t i) { ++runs[i]; });
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(runs[i], 1) << "item " << i << " of " << count;
  }
}

struct FailureCase {
  const char* name;
  size_t count;
  std::set<size_t> failing;
  bool late_first = false;  // the first failing item fails only after the last one has failed
};

TEST(RuvBackupDataCleanerWorkersTest, TheFirstFailureInListOrderIsReported) {
  const FailureCase cases[] = {
      {"none fails", 64, {}},
      {"the first fails", 64, {0}},
      {"the last fails", 64, {63}},
      {"a late item fails first in time", 64, {9, 40}, true},
      {"every item after the tenth fails", 64, {10, 11, 12, 13, 20, 30, 40, 50, 60, 63}},
      {"one item alone", 1, {0}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t first = c.failing.empty() ? c.count : *c.failing.begin();
    // Thread timing differs from one round to the next; the answer must not.
    for (int round = 0; round < 50; ++round) {
      std::vector<std::atomic<int>> runs(c.count);
      std::atomic<bool> last_failed{false};
      const Workers::Stop stop =
          Workers::ForEachUntilFailure(c.count, Workers::kDeleters, [&](size_t i) {
            ++runs[i];
            if (!c.failing.contains(i))
              return;
            if (c.late_first && i == first) {
              last_failed.wait(false);
            } else if (c.late_first && i == *c.failing.rbegin()) {
              last_failed = true;
              last_failed.notify_all();
            }
            throw std::runtime_error("item " + std::to_string(i));
          });
      ASSERT_EQ(stop.FirstFailed, first);
      for (size_t i = 0; i < first; ++i)
        ASSERT_EQ(runs[i], 1) << "item " << i << " before the failure";
      for (size_t i = 0; i < c.count; ++i)
        ASSERT_LE(runs[i], 1) << "item " << i;
      if (c.failing.empty()) {
        EXPECT_FALSE(stop.Failure);
        continue;
      }
      try {
        std::rethrow_exception(stop.Failure);
      } catch (const std::runtime_error& e) {
        ASSERT_EQ(std::string(e.what()), "item " + std::to_string(first));
      }
    }
  }
}

}  // namespace
}  // namespace jobs
