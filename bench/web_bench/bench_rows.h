#pragma once
// The rows of the console benchmark, each measured against the running server with wrk on
// loopback. Rows are collected and printed together at the end of the output.
#include <filesystem>
#include <string>
#include <vector>

#include "bench/web_bench/bench_cores.h"

namespace web_bench {

struct ResultRow {
  std::string row;
  double ours = 0;
  double peer = 0;
  std::string unit;
  bool lower_is_better = true;
};

struct BenchRun {
  std::filesystem::path folder;  // scratch: scripts, wrk reports, nginx
  BenchCores cores;
  int port = 0;  // the console's
  int accounts = 0;
  std::vector<ResultRow> rows;
};

// The connections that read static files, in every row that does.
constexpr int kStaticConnections = 64;
constexpr int kStaticThreads = 2;

// static_rps and static_p99_ms beside nginx serving the same pre-compressed file. Returns our
// p99 without other load, in milliseconds.
double RunStaticRows(BenchRun& run);
// api_p99_ms: signed-in GetAccounts.
void RunApiRow(BenchRun& run);
// history_page_p99_ms: signed-in GetBackupHistory over a year of runs.
void RunHistoryRow(BenchRun& run);
// login_per_s and static_p99_under_login_ms; `derivation_ms` is one 600,000-round hash on one
// core, which bounds the sign-ins the server CPUs can make.
void RunLoginRows(BenchRun& run, double unloaded_static_p99_ms, double derivation_ms);

// overview_p99_ms: signed-in overview page information over 10,000 users and a year of runs.
void RunOverviewRow(BenchRun& run);
// ws_fanout_1000_ms: one status change to 1,000 status-channel clients, beside a plain ws server.
void RunWsFanoutRow(BenchRun& run);
// storage_test_{local,smb,s3,azure}_ms: the wizard's storage test, p99 of 20 calls each.
void RunStorageTestRows(BenchRun& run);

// The URL path of the static asset every static load reads.
extern const char* const kStaticAssetPath;

}  // namespace web_bench
