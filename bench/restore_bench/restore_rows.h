#pragma once
// The rows of the restore benchmark. Each generates its data on the fake Google server in a
// domain of its own, backs it up with the real backup run, and times the restore alone while
// the fake answers after `latency_ms`:
//   gmail_restore_msgs_per_s      600 messages in threads of 1 to 12 restored into another
//                                 user under the fake's per-user quota (15,000 units a minute,
//                                 25 an insert), beside the quota's 10 messages a second
//   gmail_restore_cpu_us_per_msg  this process's CPU per restored message; budget 500 us
//   drive_restore_mb_per_s        1 GiB in 200 files restored into another user's Drive (the
//                                 fake's upload sink), beside rclone copying the same files to
//                                 s3rver with as many transfers as uploads run in parallel
//   drive_restore_files_per_s     2,000 files of 1 to 4 KiB in 20 folders, beside what the
//                                 restore's schedule allows at that latency: the folders one by
//                                 one, then the uploads of two calls each, all in parallel
//   drive_restore_cpu_ms_per_mib  CPU per MiB of the 1 GiB restore; budget 10 ms
//   drive_restore_cpu_us_per_small_file  CPU per file of the small-file restore; budget 1,000 us
// and beside each rate the fake's own ceiling for the same requests at the same latency
// (restore_ceiling.h): gmail_restore_fake_ceiling (without the quota), drive_restore_fake_ceiling
// and drive_restore_small_fake_ceiling.
#include <filesystem>
#include <string>

#include "bench/backup_bench/task_runs.h"

namespace backup_bench {
class FakeAdmin;
}

namespace restore_bench {

struct BenchContext {
  std::filesystem::path folder;  // removed by the caller
  backup_bench::FakeAdmin* admin = nullptr;
  std::string base_url;  // the fake's
  std::string key_json;
  backup_bench::S3Target s3;
  int latency_ms = 100;
};

// Each throws on any failure.
void RunGmailRows(const BenchContext& bench);
void RunDriveRows(const BenchContext& bench);

}  // namespace restore_bench
