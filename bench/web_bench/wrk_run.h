#pragma once
// One run of Debian's wrk against a loopback URL, as a child on the load generators' CPUs, and
// what its report says. A script's done() may print "BAD_ANSWERS <n>", the answers it judged
// wrong. Start and Finish may be split so that two loads run at once; the run is bounded by its
// duration plus 30 s, after which wrk is killed and Finish throws.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/web_bench/child_process.h"

namespace web_bench {

struct WrkLoad {
  std::string name;  // names the output file
  std::string url;
  int threads = 2;
  int connections = 64;
  int seconds = 10;
  int timeout_seconds = 10;  // an answer later than this counts as a timeout error
  std::vector<std::string> headers;
  std::filesystem::path script;  // none: the same GET again and again
  std::vector<std::string> script_args;
};

struct WrkReport {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  int64_t requests = 0;
  int64_t socket_errors = 0;  // connect, read, write and timeout errors together
  int64_t non_success = 0;    // answers outside 2xx and 3xx
  int64_t bad_answers = -1;   // -1: the script printed no count
  std::string text;           // wrk's own report
};

class WrkRun {
 public:
  WrkRun(WrkLoad load, const std::filesystem::path& folder, const std::vector<int>& cpus);
  // Waits for wrk to end; throws when it failed or printed no report.
  WrkReport Finish();

 private:
  WrkLoad load_;
  std::filesystem::path output_;
  std::unique_ptr<ChildProcess> child_;
};

WrkReport RunWrk(const WrkLoad& load, const std::filesystem::path& folder,
                 const std::vector<int>& cpus);

// A report's numbers, for the benchmark's log.
std::string Summary(const WrkReport& report);

}  // namespace web_bench
