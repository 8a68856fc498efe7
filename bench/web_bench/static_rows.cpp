// static_rps and static_p99_ms: the gzip'd preact module, from our server and from nginx with
// gzip_static serving the very bytes we embed, each warmed up for 2 s and then loaded for 10 s
// by the same wrk settings.
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "bench/web_bench/bench_rows.h"
#include "bench/web_bench/console_client.h"
#include "bench/web_bench/cpu_use.h"
#include "bench/web_bench/nginx_peer.h"
#include "bench/web_bench/wrk_run.h"
#include "host/embedded_resources.h"

namespace web_bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kResource = "RarOzurid.Resources.Static.js.vendor.preact.js";
constexpr int kWarmSeconds = 2;
constexpr int kLoadSeconds = 10;

// Returns a copy, and throws when the name is unknown, so a renamed asset stops the benchmark
// before any load runs.
std::string Resource(const std::string& name) {
  std::optional<std::string_view> bytes = host::EmbeddedResources::Find(name);
  if (!bytes)
    throw std::runtime_error("the resource " + name + " is not embedded");
  return std::string(*bytes);
}

// Both servers must send the same gzip'd bytes for the comparison to mean anything.
void CheckServes(int port, const std::string& gzipped, const char* who) {
  // The body is compared as it was sent, still compressed. A server that compresses on the fly
  // with other settings would fail here even if its content were right.
  ConsoleClient client("http://127.0.0.1:" + std::to_string(port));
  host::HttpResponse response = client.Get(kStaticAssetPath, {{"Accept-Encoding", "gzip"}});
  if (response.status != 200 || response.Header("content-encoding").value_or("") != "gzip" ||
      response.body != gzipped)
    throw std::runtime_error(std::string(who) + " does not serve the gzip'd asset (HTTP " +
                             std::to_string(response.status) + ", " +
                             std::to_string(response.body.size()) + " bytes)");
}

// `meter` reads the server's CPU use, before and after the measured load.
WrkReport Load(const BenchRun& run, int port, const std::string& name,
               const std::function<CpuUse()>& meter) {
  WrkLoad load;
  load.url = "http://127.0.0.1:" + std::to_string(port) + kStaticAssetPath;
  load.threads = kStaticThreads;
  load.connections = kStaticConnections;
  load.headers = {"Accept-Encoding: gzip"};
  // The warm-up has its own name because wrk's output file is named after it; the measured run
  // then leaves the warm-up's output in place.
  load.name = name + "-warm";
  load.seconds = kWarmSeconds;
  RunWrk(load, run.folder, run.cores.clients);
  load.name = name;
  load.seconds = kLoadSeconds;
  // The first reading comes after the warm-up, so the CPU time spent there is not charged to the
  // measured requests.
  const CpuUse before = meter();
  WrkReport report = RunWrk(load, run.folder, run.cores.clients);
  const CpuUse after = meter();
  std::printf("static %s: %s\n", name.c_str(), Summary(report).c_str());
  std::printf("static %s: server CPU per request %s\n", name.c_str(),
              PerRequest(before, after, report.requests).c_str());
  if (report.socket_errors > 0 || report.non_success > 0)
    std::printf("static %s: WARNING: errors or failed answers under load\n", name.c_str());
  return report;
}

}  // namespace

const char* const kStaticAssetPath = "/static/js/vendor/preact.js";

// Measures our server first and nginx second, never both at once, since they share the same CPUs.
// The returned p99 is the unloaded figure that the sign-in benchmark doubles for its budget.
double RunStaticRows(BenchRun& run) {
  const std::string plain = Resource(kResource);
  const std::string gzipped = Resource(std::string(kResource) + ".gz");
  const fs::path www = run.folder / "www";
  const fs::path file = www / fs::path(kStaticAssetPath).relative_path();
  fs::create_directories(file.parent_path());
  // Both streams are temporaries that close at the end of their statement, so the files are
  // complete before nginx starts.
  std::ofstream(file, std::ios::binary) << plain;
  // With gzip_static, nginx looks for the requested file's name plus .gz and sends that file
  // unchanged to clients that accept gzip.
  std::ofstream(file.string() + ".gz", std::ios::binary) << gzipped;
  std::printf("asset %s: %zu bytes, %zu gzip'd\n", kStaticAssetPath, plain.size(), gzipped.size());

  CheckServes(run.port, gzipped, "our server");
  WrkReport ours = Load(run, run.port, "ours", OwnCpuUse);
  WrkReport peer;
  {
    // The inner block bounds nginx's life: it is stopped before the rows are added and doesn't
    // compete for CPUs with the later benchmarks.
    NginxPeer nginx(run.folder / "nginx", www, run.cores.server);
    CheckServes(nginx.Port(), gzipped, "nginx");
    // nginx runs in processes of its own, so its CPU use is read for the whole process group. The
    // group is looked up at each reading, while nginx is still alive.
    peer = Load(run, nginx.Port(), "nginx", [&] { return GroupCpuUse(nginx.Group()); });
  }
  std::printf("budget: static_rps ratio at least 0.80, static_p99_ms ratio at most 1.25\n");
  // The rows hold nginx's raw figures, not the budgets: 45,000 requests per second against 50,000
  // gives a ratio of 0.9, to be held against the printed 0.80.
  run.rows.push_back(
      {"static_rps", ours.requests_per_second, peer.requests_per_second, "req/s", false});
  run.rows.push_back({"static_p99_ms", ours.p99_ms, peer.p99_ms, "ms", true});
  return ours.p99_ms;
}

}  // namespace web_bench
