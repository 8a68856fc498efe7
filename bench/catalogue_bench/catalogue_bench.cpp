// The catalogue of a 10,000-user domain beside SQLite 3 in WAL mode with synchronous=FULL doing
// the same work on files in the same temporary folder, each side in a child process of its
// own, in one run. Rows (milliseconds unless noted, lower is better):
//   directory_merge    200 units and 10,000 users merged (InsertOrgUnits, InsertUpdateUsers,
//                      each in an open-use-close window of its own), then both merged again
//                      with 1 % of the users renamed
//   run_writes         one backup run with the users and backup files open throughout:
//                      AddNewBackupHistory; per user InsertDetailHistory, UpdateDetailHistory,
//                      five UpdateBackupHistory calls with "+" fields and AddUsageDelta; the
//                      final UpdateBackupHistory with the whole row
//   snapshot_logs      10,000 windows of a user's snapshot log (open, GetLastSnapshotLogID,
//                      InsertSnapshotLog, close) on new files, then the same on those files
//   console_requests   1,000 console requests, each in an open-close window of its own: pages
//                      of users, keyword searches of the run's details, the ten largest users,
//                      the usage overview, a page of runs, a user by id, in turn
//   peak_memory        peak resident memory of each side's child over all of the above (MB)
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "bench/bench_child.h"
#include "bench/catalogue_bench/catalogue_bench_sides.h"
#include "bench/docdb_bench_support.h"

namespace {

using catalogue_bench::StepTimes;

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("catalogue_bench_" + std::to_string(::getpid()));
  try {
    fs::create_directories(folder);
    StepTimes ours =
        bench_child::InChild<StepTimes>([&] { return catalogue_bench::RunOurs(folder / "ours"); });
    StepTimes peer = bench_child::InChild<StepTimes>(
        [&] { return catalogue_bench::RunSqlite(folder / "sqlite"); });
    if (ours.merged_rows != peer.merged_rows || ours.console_rows != peer.console_rows ||
        ours.console_rows == 0) {
      throw std::runtime_error(
          "the sides did different work: merged " + std::to_string(ours.merged_rows) + " and " +
          std::to_string(peer.merged_rows) + " rows, read " + std::to_string(ours.console_rows) +
          " and " + std::to_string(peer.console_rows));
    }
    using docdb_bench::PrintResult;
    PrintResult("directory_merge", ours.directory_merge, peer.directory_merge, "ms");
    PrintResult("run_writes", ours.run_writes, peer.run_writes, "ms");
    PrintResult("snapshot_logs", ours.snapshot_logs, peer.snapshot_logs, "ms");
    PrintResult("console_requests", ours.console_requests, peer.console_requests, "ms");
    PrintResult("peak_memory", ours.peak_megabytes, peer.peak_megabytes, "MB");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    fs::remove_all(folder);
    return 1;
  }
  fs::remove_all(folder);
  return 0;
}
