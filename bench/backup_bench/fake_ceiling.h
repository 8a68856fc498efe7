#pragma once
// The fake Google's own ceiling for a backup workload: the content requests the tasks send, with
// the tasks' concurrency, from a client that only reads each answer and discards it. A goal
// above the ceiling is bound by the fake, not by the backup.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/backup_bench/task_runs.h"
#include "host/http_client.h"

namespace backup_bench {

// A ceiling client: no proxy, a long overall limit; and the bearer header of `email` for `scope`.
host::HttpClientOptions CeilingClientOptions();
std::string CeilingBearer(const std::string& key_json, const std::string& email,
                          const std::string& scope);

struct CeilingFigures {
  double wall_seconds = 0;
  int64_t items = 0;  // messages or files fetched
  int64_t bytes = 0;  // answer bodies as received
};

// Every message of each user listed and fetched raw in batches of `batch_size`, one user's
// requests in sequence and `threads` users at a time, as the Gmail tasks fetch them.
CeilingFigures GmailCeiling(const std::string& base_url, const std::string& key_json,
                            const std::vector<SeededUser>& users, int threads, int batch_size);

// Every file of each Drive task of `planned` downloaded in the downloader's ranges (Google
// documents exported), `windows[i]` transfers at a time for task i and all tasks at once. The
// listings, made beforehand, are not timed.
CeilingFigures DriveCeiling(const std::string& base_url, const std::string& key_json,
                            const std::vector<PlannedTask>& planned,
                            const std::vector<int>& windows);

// "RESULT <row> ours=... ceiling=... ratio=... unit=... ceiling_items_per_s=...
// ceiling_mb_per_s=... [goal=... goal_above_ceiling=0|1]": our rate beside the fake's for the
// same requests, in items/s or (`in_mb`) MB/s; the goal fields only when `goal` is above 0.
void PrintCeiling(const char* row, double ours, const CeilingFigures& ceiling, bool in_mb,
                  double goal, const char* unit);

}  // namespace backup_bench
