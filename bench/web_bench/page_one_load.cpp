/*
 * Turns a PageOneLoad description into one wrk run and reports it. Run sends the session's cookie
 * and form key as headers, lets the page-one script judge the answers, and reads this process's
 * CPU use on both sides of the load. The report goes back to the caller, which decides what to do
 * with its figures.
 */
#include "bench/web_bench/page_one_load.h"

#include <cstdio>
#include <stdexcept>

#include "bench/web_bench/cpu_use.h"
#include "bench/web_bench/wrk_scripts.h"

namespace web_bench {

WrkReport PageOneLoad::Run(const BenchRun& run, const SignedIn& session) const {
  WrkLoad load;
  load.name = name;
  load.url = "http://127.0.0.1:" + std::to_string(run.port) + path;
  load.threads = 2;
  load.connections = connections;
  load.seconds = seconds;
  load.headers = {"Cookie: " + session.cookie, "X-CSRF-Token: " + session.form_key};
  load.script = WritePageOneScript(run.folder);
  const CpuUse before = OwnCpuUse();
  WrkReport report = RunWrk(load, run.folder, run.cores.clients);
  const CpuUse after = OwnCpuUse();
  std::printf("%s: %s\n", label.c_str(), Summary(report).c_str());
  std::printf("%s: server CPU per request %s\n", label.c_str(),
              PerRequest(before, after, report.requests).c_str());
  // A negative count means that no BAD_ANSWERS line was found in wrk's output, so nothing was
  // judged. Zero means that the script reported and found nothing wrong, so the two must not be
  // treated alike.
  if (report.bad_answers < 0)
    throw std::runtime_error("the " + label + " script counted no answers:\n" + report.text);
  if (report.bad_answers > 0 || report.socket_errors > 0)
    std::printf("%s: WARNING: %lld answers not code 200, %lld socket errors\n", label.c_str(),
                static_cast<long long>(report.bad_answers),
                static_cast<long long>(report.socket_errors));
  return report;
}

}  // namespace web_bench
