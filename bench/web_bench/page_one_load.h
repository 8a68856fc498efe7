#pragma once
// The load of the signed-in list rows: the connections POST page 1 of one console list with
// the session's cookie and form key, judged by the page-one script. The report and the server's
// CPU per request are printed under the label; a script that counted no answer throws.
#include <string>

#include "bench/web_bench/bench_rows.h"
#include "bench/web_bench/console_client.h"
#include "bench/web_bench/wrk_run.h"

namespace web_bench {

struct PageOneLoad {
  std::string name;   // names wrk's output file
  std::string path;   // the operation's URL path
  std::string label;  // heads the printed lines, e.g. "api GetAccounts"
  int connections = 64;
  int seconds = 10;

  WrkReport Run(const BenchRun& run, const SignedIn& session) const;
};

}  // namespace web_bench
