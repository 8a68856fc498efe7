// overview_p99_ms: a domain operator signed in once, then 64 connections GET the overview's page
// information for 10 s over a domain of 10,000 users with a year of daily backup runs: every
// request reads the domain's users, shared drives and newest events.
// Budget 100 ms.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "bench/web_bench/bench_rows.h"
#include "bench/web_bench/console_client.h"
#include "bench/web_bench/console_site.h"
#include "bench/web_bench/cpu_use.h"
#include "bench/web_bench/wrk_run.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_users.h"
#include "host/ruv_globals.h"
#include "web/api/api_commons.h"

namespace web_bench {
namespace {

constexpr double kBudgetMs = 100;
constexpr int kConnections = 64;
constexpr int kLoadSeconds = 10;
constexpr int kUsers = 10000;
constexpr int kDays = 365;
constexpr const char* kPath = "/api/common/PageInfo?page=overview";

// Fills the catalogues directly, without going through the web server, and closes each one before
// the measurements begin. A catalogue that can't be opened, or a run that can't be added, ends the
// benchmark with an exception.
void SeedDomain() {
  const auto storage = host::RuvGlobals::Options->StorageOption();
  catalogue::DBDomainUsers users(storage->IndexDBPath, ConsoleSite::kDomain,
                                 storage->EncryptPassword);
  if (!users.OpenDB())
    throw std::runtime_error("the users catalogue could not be opened: " + users.LastErrorMsg());
  std::vector<catalogue::BackupUser> batch;
  for (int i = 0; i < kUsers; ++i) {
    catalogue::BackupUser user;
    // The offset keeps the IDs equally long, so sorting them as text gives the order of i: user 42
    // becomes 1100000042 and the last user 1100009999.
    user.UserID = "1" + std::to_string(100000000 + i);
    user.PrimaryEmail = "user" + std::to_string(i) + "@" + ConsoleSite::kDomain;
    user.FullName = "User " + std::to_string(i);
    user.OrgPath = "/Staff";
    // Users 0, 10, 20 and so on are left out of the backup, which leaves 9,000 of 10,000. The user
    // counts stored with the daily runs below use the same nine tenths.
    user.IsBackup = i % 10 != 0;
    // The three divisors share no factor, so the sizes repeat at different intervals and the users
    // differ in their totals. User 1000 gets 23 * 1,000,000 for Drive, 387 * 700,000 for Gmail
    // files and 8 * 9,000 for the Gmail database.
    user.DriveFileUsed = 1000000LL * (i % 977);
    user.GmailFileUsed = 700000LL * (i % 613);
    user.GmailDBUsed = 9000LL * (i % 31);
    batch.push_back(std::move(user));
    // The batch is written only when it reaches 1,000 users, and nothing is written after the
    // loop. kUsers must stay a multiple of 1,000, or the last users would be missing.
    if (batch.size() == 1000) {
      users.InsertUpdateUsers(batch, false);
      batch.clear();
    }
  }
  users.CloseDB();

  catalogue::DBDomainBackup history(storage->IndexDBPath, ConsoleSite::kDomain,
                                    storage->EncryptPassword);
  if (!history.OpenDB())
    throw std::runtime_error("the history catalogue could not be opened: " +
                             history.LastErrorMsg());
  // Day 0 lies 365 days back and day 364 one day back, so the runs go from oldest to newest and
  // none is dated in the future.
  const docdb::DateTime first = docdb::DateTime::Now().AddDays(-kDays);
  for (int day = 0; day < kDays; ++day) {
    // The catalogue creates the record first; its fields are then set on the returned copy and
    // stored by UpdateBackupHistory. Without that second call the values set here would be lost.
    std::optional<catalogue::BackupHistoryDomain> run = history.AddNewBackupHistory();
    if (!run)
      throw std::runtime_error("a backup run could not be stored: " + history.LastErrorMsg());
    run->StartAt = first.AddDays(day);
    run->UserCount = run->DoneUserCount = kUsers * 9 / 10;
    run->TotalCount = 40000 + day;
    run->TotalSize = 7000000000LL + day;
    run->Duration = 3600 + day;
    run->Status = catalogue::BackupRestoreStatus::Success;
    run->StatusMsg = "Success";
    history.UpdateBackupHistory(*run);
  }
  history.CloseDB();
}

// The catalogue work of one overview, step by step on this thread with no load, to tell where a
// request's time goes.
void PrintOverviewSteps() {
  using Clock = std::chrono::steady_clock;
  const auto storage = host::RuvGlobals::Options->StorageOption();
  double open = 0, counts = 0, top = 0, usage = 0, events = 0;
  // Returns the milliseconds since the mark and moves the mark to the same instant, so consecutive
  // steps share their boundary and no time between them is lost or counted twice.
  auto since = [](Clock::time_point& mark) {
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    return ms;
  };
  constexpr int kRounds = 5;
  for (int i = 0; i < kRounds; ++i) {
    Clock::time_point mark = Clock::now();
    catalogue::DBDomainUsers users(storage->IndexDBPath, ConsoleSite::kDomain,
                                   storage->EncryptPassword);
    users.OpenDB();
    open += since(mark);
    users.UIGetUsersAndOrgsCount();
    counts += since(mark);
    users.UIGetTop10Users();
    top += since(mark);
    users.UIGetUsageOverview();
    usage += since(mark);
    // No time is taken between closing and the events call, so both fall into the last figure, as
    // the printed line says.
    users.CloseDB();
    web::ApiCommons(nullptr).GetLast5EventsAsync(ConsoleSite::kDomain);
    events += since(mark);
  }
  std::printf(
      "overview's catalogue work alone, per call: users open %.2f ms, counts %.2f ms, top 10 "
      "%.2f ms, usage sums %.2f ms; close and the five newest events %.2f ms\n",
      open / kRounds, counts / kRounds, top / kRounds, usage / kRounds, events / kRounds);
}

}  // namespace

// Needs the console to be listening on run.port already. Seeding and the step timings come before
// the load so that neither is part of the measured p99.
void RunOverviewRow(BenchRun& run) {
  const auto seeding = std::chrono::steady_clock::now();
  SeedDomain();
  std::printf("overview: seeded %d users and %d daily runs in %.1f s\n", kUsers, kDays,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - seeding).count());
  PrintOverviewSteps();
  ConsoleClient client("http://127.0.0.1:" + std::to_string(run.port));
  SignedIn session = client.SignIn(ConsoleSite::Email(2), ConsoleSite::kPassword);
  // One request is checked by its content before the load starts. The load has no script to read
  // the answers, so an error reported in the body of a 2xx answer would otherwise pass as a
  // success.
  host::HttpResponse first = client.Get(kPath, {{"Cookie", session.cookie}});
  if (first.body.find("\"code\":200") == std::string::npos ||
      first.body.find("totalUsers") == std::string::npos)
    throw std::runtime_error("the overview answered " + first.body.substr(0, 300));

  WrkLoad load;
  load.name = "overview";
  load.url = "http://127.0.0.1:" + std::to_string(run.port) + kPath;
  load.threads = 2;
  load.connections = kConnections;
  load.seconds = kLoadSeconds;
  load.headers = {"Cookie: " + session.cookie};
  // The console runs inside this process, so the difference between the two readings is the
  // server's CPU time, including whatever else this process does meanwhile.
  const CpuUse before = OwnCpuUse();
  WrkReport report = RunWrk(load, run.folder, run.cores.clients);
  const CpuUse after = OwnCpuUse();
  std::printf("overview PageInfo: %s\n", Summary(report).c_str());
  std::printf("overview PageInfo: server CPU per request %s\n",
              PerRequest(before, after, report.requests).c_str());
  // Errors are printed but don't stop the benchmark; the row is still added, so this warning has
  // to be read together with the result.
  if (report.socket_errors > 0 || report.non_success > 0)
    std::printf("overview PageInfo: WARNING: %lld socket errors, %lld answers outside 2xx/3xx\n",
                static_cast<long long>(report.socket_errors),
                static_cast<long long>(report.non_success));
  // The budget takes the place of a peer's figure, so the printed ratio is the share of the budget
  // used: a p99 of 80 ms gives 0.8.
  run.rows.push_back({"overview_p99_ms", report.p99_ms, kBudgetMs, "ms", true});
}

}  // namespace web_bench
