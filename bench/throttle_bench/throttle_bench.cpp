// The throttled HTTP client against the local endpoint at limits of 1, 10, 100 and 1000
// Mbit/s: the rate achieved beside the limit (the peer). Usage: throttle_bench [SECONDS]
// (the length of each download, 5 by default). Starts and stops the endpoint itself, also when
// the process dies first (a watcher does it then).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/exit_guard.h"
#include "host/network_throttling.h"

namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command) {
  return command + " >/dev/null 2>&1";
}

// Runs the test rig's endpoint in a folder of its own for the life of the benchmark.
class Endpoint {
 public:
  Endpoint()
      : dir_(fs::temp_directory_path() / ("throttle_bench." + std::to_string(::getpid()))),
        stop_on_exit_(Shell(Script() + " stop '" + dir_.string() + "'") + "; rm -rf '" +
                      dir_.string() + "'") {
    fs::create_directories(dir_);
    if (std::system(Shell(Script() + " start " + dir_.string()).c_str()) != 0) {
      throw std::runtime_error("the local endpoint did not start");
    }
    std::ifstream env(dir_ / "http-endpoint" / "env");
    for (std::string line; std::getline(env, line);) {
      if (line.starts_with("HTTP_PORT="))
        port_ = line.substr(10);
    }
  }
  ~Endpoint() {
    std::system(Shell(Script() + " stop " + dir_.string()).c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }

 private:
  static std::string Script() {
    return std::string(RAROZURID_SOURCE_DIR) + "/tests/servers/run http-endpoint";
  }
  fs::path dir_;
  bench_exit::ExitGuard stop_on_exit_;
  std::string port_;
};

void Limit(int mbps) {
  host::ThrottlingSettings settings;
  settings.WorkHoursEnabled = settings.NonWorkHoursEnabled = mbps > 0;
  if (mbps > 0)
    settings.WorkHoursMbps = settings.NonWorkHoursMbps = mbps;
  host::NetworkThrottling::Apply(settings, 120);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  Endpoint endpoint;
  for (int mbps : {1, 10, 100, 1000}) {
    // Unlimited between the runs: each limited run starts with an empty bucket.
    Limit(0);
    Limit(mbps);
    auto client = host::NetworkThrottling::CreateHandler(std::nullopt);
    auto bytes = static_cast<int64_t>(mbps * 125000.0 * seconds);
    host::HttpRequest request;
    request.url = endpoint.Url("/bytes/" + std::to_string(bytes));
    int64_t received = 0;
    auto start = std::chrono::steady_clock::now();
    client->Send(request, [&](const char*, size_t n) {
      received += static_cast<int64_t>(n);
      return true;
    });
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (received != bytes) {
      std::fprintf(stderr, "received %lld of %lld bytes\n", static_cast<long long>(received),
                   static_cast<long long>(bytes));
      return 1;
    }
    double achieved = static_cast<double>(received) * 8 / 1e6 / elapsed;
    std::printf(
        "RESULT throttle_%dmbps ours=%.3f peer=%d ratio=%.4f unit=Mbit/s lower_is_better=0\n", mbps,
        achieved, mbps, achieved / mbps);
    std::fflush(stdout);
  }
  Limit(0);
  return 0;
}
