#pragma once
// The Drive rows of the backup benchmark, at `scale` times the full size (1: one user's 2,000
// files of 1 KiB to 8 MiB, about 1 GiB, with 100 documents and 50 shortcuts, a shared drive of
// 1,000 files, about 512 MiB, and a second user's 10,000 files of 1 KiB):
//   drive_first_local_mb_per_s   the first backup of the user's Drive and the shared drive to
//                                local storage beside rclone copying the same bytes there
//                                (goal: half rclone's rate)
//   drive_first_s3_mb_per_s      the same to s3rver
//   drive_cpu_ms_per_mib         this process's CPU per MiB of the local run; budget 10 ms
//   drive_cpu_us_per_small_file  CPU per file of the second user's first backup; budget 1,000 us
//   rerun_drive_s                the second user's unchanged rerun while the fake answers after
//                                100 ms, beside the same calls replayed (at most 1.5x)
#include <filesystem>
#include <string>

#include "bench/backup_bench/task_runs.h"

namespace backup_bench {

class FakeAdmin;

struct DriveBench {
  std::filesystem::path folder;  // removed by the caller
  FakeAdmin* admin = nullptr;
  std::string base_url;
  std::string key_json;
  std::string domain;
  S3Target s3;
  int threads = 8;  // BackupThreads
  int latency_ms = 100;
};

// Generates the Drives in the fake, runs and prints the rows; throws on any failure.
void RunDriveRows(const DriveBench& bench, double scale);

}  // namespace backup_bench
