#pragma once
// The RESULT lines of the backup benchmark and the check that a run's tasks all succeeded.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/backup_bench/task_runs.h"

namespace backup_bench {

// A row measured against a budget or a goal rate.
inline void PrintBudget(const char* row, double ours, double budget, const char* unit,
                        int lower_is_better) {
  std::printf("RESULT %s ours=%.2f budget=%.2f ratio=%.3f unit=%s lower_is_better=%d\n", row, ours,
              budget, ours / budget, unit, lower_is_better);
  std::fflush(stdout);
}

// A row measured against a peer in the same run.
inline void PrintPeer(const char* row, double ours, double peer, const char* unit,
                      int lower_is_better = 1) {
  std::printf("RESULT %s ours=%.3f peer=%.3f ratio=%.3f unit=%s lower_is_better=%d\n", row, ours,
              peer, ours / peer, unit, lower_is_better);
  std::fflush(stdout);
}

// Prints the run's figures; throws when a task did not end in Success.
inline void CheckRun(const char* name, const RunFigures& run) {
  std::printf("%s: %.2f s, %.2f s CPU, %lld items\n", name, run.wall_seconds, run.cpu_seconds,
              static_cast<long long>(run.items));
  std::fflush(stdout);
  if (run.failures.empty())
    return;
  for (const auto& line : run.failures)
    std::fprintf(stderr, "  %s\n", line.c_str());
  throw std::runtime_error(std::string(name) + ": " + std::to_string(run.failures.size()) +
                           " task(s) did not succeed");
}

}  // namespace backup_bench
