// The console's server under load on loopback, in this process, pinned with all its threads to
// two CPUs; Debian's wrk drives it from the other CPUs, and Debian's nginx (on the same two
// CPUs) is the peer for static files. Rows:
//   static_rps, static_p99_ms   the gzip'd preact module, 64 connections, beside nginx with
//                               gzip_static; budgets: at least 0.8x its rate, p99 at most 1.25x
//   api_p99_ms                  signed-in GetAccounts over 1,000 accounts, 64 connections;
//                               budget 50 ms
//   history_page_p99_ms         signed-in GetBackupHistory over a year of hourly runs, 64
//                               connections; budget 100 ms
//   login_per_s                 real sign-ins (600,000-round hashes) while 64 connections read
//                               static files, beside the CPUs' ceiling
//   static_p99_under_login_ms   the static p99 meanwhile; budget twice the unloaded p99
//   overview_p99_ms             signed-in overview page information over 10,000 users and a
//                               year of daily runs, 64 connections; budget 100 ms
//   ws_fanout_1000_ms           one status change to the last of 1,000 status-channel clients
//                               on 10 sessions, beside a plain ws server in node; at most 1x
//   storage_test_*_ms           the wizard's storage test on a local folder, smbd, s3rver and
//                               azurite: p99 of 20 calls; budget 200 ms
// Every child (wrk, nginx) is stopped at the end, whatever happens; about two minutes in all.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/web_bench/bench_cores.h"
#include "bench/web_bench/bench_rows.h"
#include "bench/web_bench/console_site.h"
#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"

namespace {

namespace fs = std::filesystem;
namespace wb = web_bench;

constexpr int kAccounts = 1000;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "web_bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void PrintRows(const std::vector<wb::ResultRow>& rows) {
  for (const wb::ResultRow& row : rows)
    std::printf("RESULT %s ours=%.3f peer=%.3f ratio=%.3f unit=%s lower_is_better=%d\n",
                row.row.c_str(), row.ours, row.peer, row.peer != 0 ? row.ours / row.peer : 0.0,
                row.unit.c_str(), row.lower_is_better ? 1 : 0);
  std::fflush(stdout);
}

int Run(const wb::BenchCores& cores) {
  const auto start = std::chrono::steady_clock::now();
  std::printf(
      "machine: %ld CPUs online, load %s; server on CPUs %s, wrk on CPUs %s; "
      "hardware_concurrency %u\n",
      ::sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str(), wb::CpuListText(cores.server).c_str(),
      wb::CpuListText(cores.clients).c_str(), std::thread::hardware_concurrency());
  ScratchFolder scratch;
  wb::BenchRun run;
  run.folder = scratch.Path();
  run.cores = cores;
  run.accounts = kAccounts;
  wb::ConsoleSite site(run.folder / "site", kAccounts);
  std::printf("seeded %d accounts; one 600,000-round hash took %.0f ms\n", kAccounts,
              site.HashMilliseconds());
  run.port = site.Start();
  std::printf("console on http://127.0.0.1:%d\n", run.port);
  std::fflush(stdout);

  const double unloaded_p99 = wb::RunStaticRows(run);
  wb::RunApiRow(run);
  wb::RunHistoryRow(run);
  wb::RunLoginRows(run, unloaded_p99, site.HashMilliseconds());
  wb::RunWsFanoutRow(run);
  wb::RunOverviewRow(run);
  site.Stop();
  wb::RunStorageTestRows(run);
  std::printf("benchmark: %.0f s, load at the end %s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              LoadAverage().c_str());
  PrintRows(run.rows);
  return 0;
}

}  // namespace

int main() {
  try {
    // Before any thread exists, so that the server's threads and nginx inherit it.
    const wb::BenchCores cores = wb::PinServerCores();
    // As start-up does before any catalogue file is opened.
    docdb::BsonMapper::Global().EnumsAsIntegers = true;
    catalogue::DovuRoAotMappings::Register(&docdb::BsonMapper::Global());
    return Run(cores);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
