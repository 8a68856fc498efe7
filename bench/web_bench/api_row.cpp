// api_p99_ms: the system administrator signed in once, then 64 connections POST GetAccounts
// (page 1 of the accounts) with the session's cookie and form key for 10 s. Each request opens
// the accounts and the domains catalogues. Budget 50 ms.
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "bench/web_bench/bench_rows.h"
#include "bench/web_bench/console_client.h"
#include "bench/web_bench/console_site.h"
#include "bench/web_bench/page_one_load.h"
#include "bench/web_bench/wrk_run.h"
#include "catalogue/db_domains.h"
#include "catalogue/db_sys_admin.h"
#include "host/ruv_globals.h"

namespace web_bench {
namespace {

constexpr double kBudgetMs = 50;
constexpr int kConnections = 64;
constexpr int kLoadSeconds = 10;
constexpr const char* kPath = "/api/account/GetAccounts";
constexpr int kStepRounds = 100;

// The catalogue work of one GetAccounts, step by step on this thread with no load, to tell
// where a request's time goes.
void PrintCatalogueSteps() {
  using Clock = std::chrono::steady_clock;
  const std::string root = host::RuvGlobals::Options->StorageOption()->IndexDBPath;
  const std::string password = host::RuvGlobals::Options->StorageOption()->EncryptPassword;
  double open = 0, pages = 0, rows = 0, close = 0, domains = 0;
  auto since = [](Clock::time_point& mark) {
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    return ms;
  };
  for (int i = 0; i < kStepRounds; ++i) {
    Clock::time_point mark = Clock::now();
    catalogue::DBSysAdmin accounts(root, password);
    accounts.OpenDB();
    open += since(mark);
    accounts.UIGetPages();
    pages += since(mark);
    accounts.UIGetAllSysUsers(1);
    rows += since(mark);
    accounts.CloseDB();
    close += since(mark);
    catalogue::DBDomains list(root, password);
    list.OpenDB();
    list.GetDomains();
    list.CloseDB();
    domains += since(mark);
  }
  std::printf(
      "GetAccounts' catalogue work alone, per call: accounts open %.3f ms, page count %.3f ms, "
      "page 1 %.3f ms, close %.3f ms; domains open, list and close %.3f ms\n",
      open / kStepRounds, pages / kStepRounds, rows / kStepRounds, close / kStepRounds,
      domains / kStepRounds);
}

}  // namespace

void RunApiRow(BenchRun& run) {
  ConsoleClient client("http://127.0.0.1:" + std::to_string(run.port));
  SignedIn session = client.SignIn(ConsoleSite::Email(0), ConsoleSite::kPassword);
  nlohmann::json first = client.PostForm(kPath, "page=1", session);
  const nlohmann::json& data = first["data"];
  if (first.value("code", 0) != 200 || !data.is_object() || !data["accounts"].is_array() ||
      data["accounts"].empty())
    throw std::runtime_error("GetAccounts answered " + first.dump());
  std::printf("GetAccounts page 1: %zu accounts of %d\n", data["accounts"].size(), run.accounts);
  PrintCatalogueSteps();

  const WrkReport report =
      PageOneLoad{"api", kPath, "api GetAccounts", kConnections, kLoadSeconds}.Run(run, session);
  run.rows.push_back({"api_p99_ms", report.p99_ms, kBudgetMs, "ms", true});
}

}  // namespace web_bench
