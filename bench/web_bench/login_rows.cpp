// login_per_s and static_p99_under_login_ms: for 15 s, 4 connections sign in one account after
// another (each a real sign-in, the right password, hashed at 600,000 rounds) while 64 others
// read the static asset. Every sign-in must answer code 200; the failures are counted and
// printed. login_per_s is set beside the ceiling of the server CPUs (each derives one hash
// after another); the static p99 beside twice the one measured without sign-ins.
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "bench/web_bench/bench_rows.h"
#include "bench/web_bench/console_site.h"
#include "bench/web_bench/cpu_use.h"
#include "bench/web_bench/wrk_run.h"
#include "bench/web_bench/wrk_scripts.h"

namespace web_bench {
namespace {

constexpr int kSignInConnections = 4;
constexpr int kLoadSeconds = 15;
// A sign-in waits its turn for the derivation pool behind the others.
constexpr int kSignInTimeoutSeconds = 60;

}  // namespace

void RunLoginRows(BenchRun& run, double unloaded_static_p99_ms, double derivation_ms) {
  const std::string base = "http://127.0.0.1:" + std::to_string(run.port);
  WrkLoad reads;
  reads.name = "static-under-login";
  reads.url = base + kStaticAssetPath;
  reads.threads = kStaticThreads;
  reads.connections = kStaticConnections;
  reads.seconds = kLoadSeconds;
  reads.headers = {"Accept-Encoding: gzip"};

  WrkLoad sign_ins;
  sign_ins.name = "login";
  sign_ins.url = base + "/api/account/Login";
  sign_ins.threads = 1;
  sign_ins.connections = kSignInConnections;
  sign_ins.seconds = kLoadSeconds;
  sign_ins.timeout_seconds = kSignInTimeoutSeconds;
  sign_ins.script = WriteSignInScript(run.folder);
  sign_ins.script_args = {std::to_string(run.accounts), ConsoleSite::kDomain,
                          ConsoleSite::kPassword};

  const CpuUse before = OwnCpuUse();
  const auto start = std::chrono::steady_clock::now();
  WrkRun reading(reads, run.folder, run.cores.clients);
  WrkRun signing(sign_ins, run.folder, run.cores.clients);
  WrkReport login = signing.Finish();
  WrkReport statics = reading.Finish();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const CpuUse after = OwnCpuUse();
  std::printf("login: %s\n", Summary(login).c_str());
  std::printf("static under login: %s\n", Summary(statics).c_str());
  std::printf(
      "server CPUs busy meanwhile: %.2f of %zu\n",
      (after.user_seconds - before.user_seconds + after.system_seconds - before.system_seconds) /
          wall,
      run.cores.server.size());
  if (login.bad_answers < 0)
    throw std::runtime_error("the sign-in script counted no answers:\n" + login.text);
  const long long failures = login.bad_answers + login.socket_errors;
  std::printf("sign-in failures: %lld (answers not code 200 %lld, socket errors %lld)\n", failures,
              static_cast<long long>(login.bad_answers),
              static_cast<long long>(login.socket_errors));

  const double ceiling = static_cast<double>(run.cores.server.size()) * 1000.0 / derivation_ms;
  std::printf("sign-in ceiling: %zu CPUs / %.0f ms a hash = %.2f per s\n", run.cores.server.size(),
              derivation_ms, ceiling);
  run.rows.push_back({"login_per_s", login.requests_per_second, ceiling, "1/s", false});
  run.rows.push_back(
      {"static_p99_under_login_ms", statics.p99_ms, 2 * unloaded_static_p99_ms, "ms", true});
}

}  // namespace web_bench
