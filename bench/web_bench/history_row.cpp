// history_page_p99_ms: a domain with a year of hourly backup runs (8,760, every 50th failed with
// an error row, so that the page looks up their messages), the system administrator signed in
// once, then 64 connections POST GetBackupHistory (page 1, the page the console opens) with the
// session's cookie and form key for 10 s. Budget 100 ms.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "bench/web_bench/bench_rows.h"
#include "bench/web_bench/console_client.h"
#include "bench/web_bench/console_site.h"
#include "bench/web_bench/page_one_load.h"
#include "bench/web_bench/wrk_run.h"
#include "catalogue/db_domain_backup.h"
#include "host/ruv_globals.h"

namespace web_bench {
namespace {

constexpr double kHistoryBudgetMs = 100;
constexpr int kHistoryConnections = 64;
constexpr int kHistorySeconds = 10;
constexpr int kYearOfRuns = 365 * 24;
constexpr int kFailedEvery = 50;
constexpr const char* kHistoryPath = "/api/history/GetBackupHistory";

// Fills the domain's backup catalogue directly, without going through the server. The global
// options must already be loaded, because the path and password come from them; they have to match
// those the console uses.
void SeedYearOfRuns() {
  const auto started = std::chrono::steady_clock::now();
  const std::string root = host::RuvGlobals::Options->StorageOption()->IndexDBPath;
  const std::string password = host::RuvGlobals::Options->StorageOption()->EncryptPassword;
  catalogue::DBDomainBackup db(root, ConsoleSite::kDomain, password);
  if (!db.OpenDB())
    throw std::runtime_error("the backup catalogue did not open: " + db.LastErrorMsg());
  const docdb::DateTime first(2024, 1, 1, 2, 0, 0, 0, docdb::DateTimeKind::Local);
  for (int i = 0; i < kYearOfRuns; ++i) {
    // Each run is stored first and filled in afterwards: the new row brings the BID that the
    // update and any error row refer to.
    std::optional<catalogue::BackupHistoryDomain> run = db.AddNewBackupHistory();
    if (!run)
      throw std::runtime_error("a run could not be stored: " + db.LastErrorMsg());
    // Run 0 starts at `first` and each later run one hour after the one before, so run 24 starts a
    // full day of ticks later. The kind is carried over, so the times stay local.
    run->StartAt = docdb::DateTime(first.Ticks() + int64_t{i} * 36'000'000'000, first.Kind());
    run->UserCount = 10'000;
    run->MailCount = 120'000 + i;
    run->MailTotalSize = int64_t{9'000'000'000} + i;
    run->TotalCount = run->MailCount;
    run->TotalSize = run->MailTotalSize;
    run->Duration = 3'000;
    // Runs 0, 50, 100 and so on up to 8,750 fail, 176 in all. Any 15 runs in a row therefore hold
    // at most one failure.
    run->Status = i % kFailedEvery == 0 ? catalogue::BackupRestoreStatus::Failed
                                        : catalogue::BackupRestoreStatus::Success;
    db.UpdateBackupHistory(*run);
    if (run->Status == catalogue::BackupRestoreStatus::Failed) {
      // Every failed run gets exactly one error row, tied to it by BID, so the message lookup has
      // something to find.
      std::vector<catalogue::BackupHistoryError> errors(1);
      errors[0].BID = run->BID;
      errors[0].AppName = "SYSTEM";
      errors[0].Message = "The storage could not be reached";
      db.InsertErrorHistory(errors);
    }
  }
  db.CloseDB();
  std::printf("seeded %d backup runs in %.1f s\n", kYearOfRuns,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

constexpr int kStepRounds = 50;

// The catalogue work of one GetBackupHistory, step by step on this thread with no load, to tell
// where a request's time goes.
void PrintHistorySteps() {
  using Clock = std::chrono::steady_clock;
  const std::string root = host::RuvGlobals::Options->StorageOption()->IndexDBPath;
  const std::string password = host::RuvGlobals::Options->StorageOption()->EncryptPassword;
  double open = 0, pages = 0, rows = 0, messages = 0, close = 0;
  // Returns the milliseconds since `mark` and moves `mark` to now. Consecutive calls thus measure
  // adjoining steps, with each step's time counted once.
  auto since = [](Clock::time_point& mark) {
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    return ms;
  };
  for (int i = 0; i < kStepRounds; ++i) {
    Clock::time_point mark = Clock::now();
    // A new catalogue object is opened and closed in every round, so the cost of opening is part
    // of each sample. Its destructor runs after the last reading and is not counted.
    catalogue::DBDomainBackup db(root, ConsoleSite::kDomain, password);
    db.OpenDB();
    open += since(mark);
    // The result is dropped, as only the time matters here.
    db.UIGetPages("", {});
    pages += since(mark);
    std::vector<catalogue::BackupHistoryDomain> runs = db.GetDomainHistory("", {}, 1, "_id", true);
    rows += since(mark);
    // Only failed runs need a lookup, so this step's time depends on how many of them fall on page
    // 1.
    for (const catalogue::BackupHistoryDomain& r : runs) {
      if (r.Status == catalogue::BackupRestoreStatus::Failed)
        db.GetLastErrorByBackupId(r.BID);
    }
    messages += since(mark);
    db.CloseDB();
    close += since(mark);
  }
  // The five values are sums over the 50 rounds, so the division prints averages, not percentiles:
  // a sum of 100 ms prints as 2.000 ms.
  std::printf(
      "GetBackupHistory's catalogue work alone, per call: open %.3f ms, page count %.3f ms, "
      "page 1 %.3f ms, error messages %.3f ms, close %.3f ms\n",
      open / kStepRounds, pages / kStepRounds, rows / kStepRounds, messages / kStepRounds,
      close / kStepRounds);
}

}  // namespace

// Seeding comes first, since both the step timings and the page check read the seeded runs. The
// steps are timed before the load begins, so that it cannot disturb them. The server must already
// be listening on run.port.
void RunHistoryRow(BenchRun& run) {
  SeedYearOfRuns();
  PrintHistorySteps();
  ConsoleClient client("http://127.0.0.1:" + std::to_string(run.port));
  SignedIn session = client.SignIn(ConsoleSite::Email(0), ConsoleSite::kPassword);
  nlohmann::json first = client.PostForm(kHistoryPath, "page=1", session);
  const nlohmann::json& data = first["data"];
  // Checked before the load, so that a refusal or a short page is not measured as if it were a
  // real answer. With 8,760 runs stored, page 1 has to be full, which is 15 rows.
  if (first.value("code", 0) != 200 || !data.is_object() || !data["history"].is_array() ||
      data["history"].size() != 15)
    throw std::runtime_error("GetBackupHistory answered " + first.dump());
  std::printf("GetBackupHistory page 1: %s\n", data["page"]["PageMsg"].dump().c_str());

  // The same path and session that just passed the check are now used under load.
  const WrkReport report = PageOneLoad{"history", kHistoryPath, "history GetBackupHistory",
                                       kHistoryConnections, kHistorySeconds}
                               .Run(run, session);
  // No peer server is measured in this row, so the budget of 100 ms goes in the `peer` field.
  run.rows.push_back({"history_page_p99_ms", report.p99_ms, kHistoryBudgetMs, "ms", true});
}

}  // namespace web_bench
