// The nightly clean-up scheduler on virtual time, over real catalogues in a temporary folder:
// its start times and window, the lease wait against a running backup, the completion marker,
// domain selection and failures, the stop, and daily runs across daylight-saving changes.
#include <gtest/gtest.h>

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue_time.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domains.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/date_time.h"
#include "host/ruv_globals.h"
#include "jobs/engine_clock.h"
#include "jobs/ruv_clean_data_schedule.h"
#include "jobs/ruv_data_gate.h"
#include "tests/backup/backup_settings.h"
#include "tests/jobs/local_instant.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace cleanup_schedule_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// Builds small catalogues in a temporary folder, runs the clean-up scheduler over them and judges
// it by its log lines, the marker file, the returned statistics and the rows left. The rig holds
// the folder, time zone, log capture and virtual clock, and installs the clock and options as
// process-wide state that its destructor takes down again. Tests either call ExecuteCleanupAsync
// directly, which returns when the run is over, or call StartAsync and move the clock from one
// scheduled wake to the next. In the second form a test must wait until the scheduler sleeps
// before it moves time or reads the log. The data gate is shared through static functions, so a
// test gives back any lease or job it takes.
constexpr char kPassword[] = "cleanup-schedule-password";
constexpr char kPrefix[] = "[CleanupScheduler] ";

using jobs_test::LocalAt;
using jobs_test::StoredLocal;

class CleanupScheduleFixture {
 public:
  // `start` is a function rather than a time point because local times depend on the zone: it is
  // called in the body, after zone_ has been set, so 00:10 means 00:10 in `zone`. Being a plain
  // function pointer, it accepts only lambdas that capture nothing.
  explicit CleanupScheduleFixture(const char* zone, TimePoint (*start)()) : zone_(zone) {
    fs::create_directories(Index());
    fs::create_directories(Data());
    backup_test::LoadBackupSettings(
        backup_test::WriteBackupSettings(folder_.Path(), Index(), Data(), kPassword));
    // The pre-cleanup checks abort on an uninitialised system, so the flag is raised for all tests
    // here; UninitialisedSystemIsNotCleaned lowers it again. It is set through Options, which the
    // destructor resets, so the settings have to be loaded first.
    host::RuvGlobals::Options->AppOption()->IsInit = true;
    clock_ = std::make_shared<jobs_test::VirtualClock>(start());
    jobs::EngineClock::Set(clock_);
  }
  ~CleanupScheduleFixture() {
    // The global clock is cleared while clock_ is still alive. A scheduler working on this rig
    // must be gone by now, which is why tests declare it after the rig.
    jobs::EngineClock::Set(nullptr);
    host::RuvGlobals::Options.reset();
  }

  fs::path Index() const { return folder_.Path() / "index"; }
  fs::path Data() const { return folder_.Path() / "data"; }
  fs::path Marker() const { return folder_.Path() / "conf" / "cleanup_schedule.conf"; }
  const fs::path& Base() const { return folder_.Path(); }

  // A status of 0 makes the domain active and 1 keeps it out of the clean-up; a retention of -1
  // keeps all its records. A failed ASSERT in these void helpers leaves the helper but not the
  // calling test, which goes on with the failure recorded.
  void AddDomain(const std::string& name, int32_t retentions, int32_t status = 0,
                 int64_t db_used = 0) {
    catalogue::DomainInfo info;
    info.SetDomain(name);
    info.AdminEmail = "admin@" + name;
    info.Retentions = retentions;
    info.Status = status;
    info.DBUsed = db_used;
    info.TotalUsed = db_used;
    catalogue::DBDomains db(Index().string(), kPassword);
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    EXPECT_GT(db.InsertDomain(info), 0);
    db.CloseDB();
  }

  // A finished backup run that started `age` before now.
  void AddRun(const std::string& domain, std::chrono::hours age) {
    catalogue::DBDomainBackup db(Index().string(), domain, kPassword);
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    std::optional<catalogue::BackupHistoryDomain> run = db.AddNewBackupHistory();
    ASSERT_TRUE(run);
    // The row is first created and then given its age through StartAt. The age counts from the
    // virtual clock, so a test that moves the clock should do so before adding runs. With a
    // retention of 7, a run aged 30 * 24h goes and one aged 24h stays.
    run->StartAt = StoredLocal(clock_->Now() - age);
    run->Status = catalogue::BackupRestoreStatus::Success;
    run->StatusMsg = "Success";
    EXPECT_TRUE(db.UpdateBackupHistory(*run));
    db.CloseDB();
  }

  int32_t RunCount(const std::string& domain) {
    catalogue::DBDomainBackup db(Index().string(), domain, kPassword);
    // EXPECT is used in the helpers that return a value because a gtest ASSERT expands to a plain
    // `return;`, which compiles only in a void function.
    EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    // The history is read by page and the count is the size of page 1, so the page is made large
    // enough to hold all rows a test adds.
    db.RowsPerPage = 100000;
    const auto count = static_cast<int32_t>(db.GetDomainHistory("", {}, 1, "", false).size());
    db.CloseDB();
    return count;
  }

  // A finished restore job made `age` before now.
  void AddRestore(const std::string& domain, std::chrono::hours age) {
    catalogue::DBDomainRestore db(Index().string(), domain, kPassword);
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    catalogue::RestoreJobDomain job;
    job.CreatedAt = StoredLocal(clock_->Now() - age);
    job.StartAt = job.CreatedAt;
    job.Status = catalogue::BackupRestoreStatus::Success;
    EXPECT_GT(db.InsertRestoreTask(job), 0);
    db.CloseDB();
  }

  int32_t RestoreCount(const std::string& domain) {
    catalogue::DBDomainRestore db(Index().string(), domain, kPassword);
    EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    db.RowsPerPage = 100000;
    const auto count = static_cast<int32_t>(db.GetRestoreJobs(false, "", 1).Rows.size());
    db.CloseDB();
    return count;
  }

  catalogue::DomainInfo Stored(const std::string& domain) {
    catalogue::DBDomains db(Index().string(), kPassword);
    EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    std::optional<catalogue::DomainInfo> info = db.GetDomainInfo(domain);
    db.CloseDB();
    // An unknown domain gives a default DomainInfo, so a test fails on its figures instead of
    // reading an empty optional.
    return info.value_or(catalogue::DomainInfo());
  }

  void WriteMarker(const std::string& text) {
    fs::create_directories(Marker().parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the scheduler reads it. Binary mode keeps the bytes exactly as given.
    std::ofstream(Marker(), std::ios::binary) << text;
  }
  // A missing marker and an empty one both read as "". Tests that need to tell them apart check
  // fs::exists(Marker()).
  std::string MarkerText() {
    std::ifstream in(Marker(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The scheduler's lines as "level|text", its prefix removed.
  std::vector<std::string> Lines() const {
    // sizeof kPrefix is 20, the 19 visible characters plus the terminating zero. The comparison
    // therefore uses 19, while the text after the prefix begins at bar + 1 + 19, which is bar +
    // 20. "info|[CleanupScheduler] Done" becomes "info|Done", and lines from other sources are
    // dropped.
    std::vector<std::string> lines;
    std::istringstream in(log_.Text());
    for (std::string line; std::getline(in, line);) {
      const size_t bar = line.find('|');
      if (bar != std::string::npos && line.compare(bar + 1, sizeof kPrefix - 1, kPrefix) == 0)
        lines.push_back(line.substr(0, bar + 1) + line.substr(bar + sizeof kPrefix));
    }
    return lines;
  }
  // Whole lines are compared, level included, so "info|X" does not match "warning|X" or a longer
  // line that begins with the same words.
  int Count(const std::string& line) const {
    int count = 0;
    for (const std::string& each : Lines())
      count += each == line ? 1 : 0;
    return count;
  }
  bool Has(const std::string& line) const { return Count(line) > 0; }
  // The lines from the first that equals `first`, `count` of them.
  std::vector<std::string> LinesFrom(const std::string& first, size_t count) const {
    std::vector<std::string> lines = Lines();
    // When `first` was not logged, `at` is the end and the result is empty, so a comparison with
    // expected lines fails cleanly. Near the end of the log the result may also be shorter than
    // `count`, which is why callers check the size before indexing.
    auto at = std::find(lines.begin(), lines.end(), first);
    std::vector<std::string> found(at, lines.end());
    if (found.size() > count)
      found.resize(count);
    return found;
  }

  // The order matters: zone_ is built first and destroyed last, so the zone holds while the other
  // members are built and torn down.
  test_support::ScopedTimeZone zone_;
  test_support::TempFolder folder_;
  test_support::SysLogCapture log_;
  std::shared_ptr<jobs_test::VirtualClock> clock_;
};

// This is the first instant of the clean-up window, so tests can call ExecuteCleanupAsync without
// moving the clock.
TimePoint Tuesday0010() {
  return LocalAt(2026, 3, 10, 0, 10);
}

class RuvCleanDataScheduleTest : public ::testing::Test {
 protected:
  CleanupScheduleFixture rig{"Europe/Berlin", Tuesday0010};
  // Declared after the rig so that it is destroyed first, while the clock, the options and the
  // folder it works with still exist.
  jobs::RuvCleanDataSchedule schedule{rig.Base()};
};

TEST_F(RuvCleanDataScheduleTest, CompletionBeforeStartIsAnInvalidOperation) {
  try {
    schedule.Completion();
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Cleanup scheduler has not been started.");
  }
}

// The logged delay is rounded to one decimal. From 00:05 there are 5 minutes, 0.083 hours, shown
// as "0.1"; from 23:00 there are 70 minutes, shown as "1.2"; from 00:10:01 the 23:59:59 left shows
// as "24.0".
struct StartCase {
  int hour, minute, second;
  unsigned next_day;  // of March, at 00:10
  const char* next;   // as logged
  const char* hours;  // the delay as logged
};

class CleanupStartTimeTest : public RuvCleanDataScheduleTest,
                             public ::testing::WithParamInterface<StartCase> {};

TEST_P(CleanupStartTimeTest, FirstRunIsTheNext0010) {
  const StartCase& c = GetParam();
  // The clock is set before the start because the scheduler works out its first run from the
  // current time. Starting at exactly 00:10:00 counts as too late for that day and gives the next
  // one.
  rig.clock_->SetNow(LocalAt(2026, 3, 10, c.hour, c.minute, c.second));
  ASSERT_TRUE(schedule.StartAsync());
  // Returns once the scheduler sleeps until this instant, so the lines it logs before the wait are
  // there to be checked. The clock is not moved afterwards, and so no clean-up may have started by
  // the stop.
  ASSERT_TRUE(rig.clock_->AwaitWakeAt(LocalAt(2026, 3, c.next_day, 0, 10)));
  EXPECT_TRUE(rig.Has(std::string("info|Next cleanup scheduled for: ") + c.next));
  EXPECT_TRUE(rig.Has(std::string("info|Time until next cleanup: ") + c.hours + " hours"));
  EXPECT_TRUE(rig.Has(std::string("debug|Waiting ") + c.hours + " hours for first cleanup"));
  EXPECT_TRUE(rig.Has("info|Enhanced data cleanup scheduler started successfully"));
  EXPECT_TRUE(schedule.StopAsync());
  EXPECT_TRUE(rig.Has("info|Scheduler task was cancelled"));
  EXPECT_TRUE(rig.Has("info|Enhanced data cleanup scheduler stopped"));
  EXPECT_FALSE(rig.Has("info|=== Scheduled Data Cleanup Started ==="));
  EXPECT_NO_THROW(schedule.Completion().get());
}

INSTANTIATE_TEST_SUITE_P(Starts, CleanupStartTimeTest,
                         ::testing::Values(StartCase{0, 5, 0, 10, "2026-03-10 00:10:00", "0.1"},
                                           StartCase{0, 10, 0, 11, "2026-03-11 00:10:00", "24.0"},
                                           StartCase{0, 10, 1, 11, "2026-03-11 00:10:00", "24.0"},
                                           StartCase{23, 0, 0, 11, "2026-03-11 00:10:00", "1.2"}));

struct WindowCase {
  int hour, minute, second;
  bool inside;
};

class CleanupWindowTest : public RuvCleanDataScheduleTest,
                          public ::testing::WithParamInterface<WindowCase> {};

TEST_P(CleanupWindowTest, BothEndsBelongToTheWindow) {
  const WindowCase& c = GetParam();
  rig.AddDomain("window.example", 7);
  rig.clock_->SetNow(LocalAt(2026, 3, 10, c.hour, c.minute, c.second));
  // A direct call skips the wait for 00:10 but not the window check. 00:10:00 and 03:00:00 still
  // pass, while 00:09:59 and 03:00:01 are refused and leave no marker.
  schedule.ExecuteCleanupAsync({});
  EXPECT_EQ(rig.Has("info|Pre-cleanup checks passed"), c.inside);
  EXPECT_EQ(rig.Has("warning|Current time is outside cleanup window, cleanup aborted"), !c.inside);
  EXPECT_EQ(rig.Has("info|Pre-cleanup checks failed, cleanup aborted"), !c.inside);
  EXPECT_EQ(fs::exists(rig.Marker()), c.inside);
}

INSTANTIATE_TEST_SUITE_P(Edges, CleanupWindowTest,
                         ::testing::Values(WindowCase{0, 9, 59, false}, WindowCase{0, 10, 0, true},
                                           WindowCase{3, 0, 0, true}, WindowCase{3, 0, 1, false},
                                           WindowCase{12, 0, 0, false}));

TEST_F(RuvCleanDataScheduleTest, CleansActiveDomainsReportsAndMarksTheDay) {
  rig.AddDomain("kept.example", 7);
  rig.AddRun("kept.example", 30 * 24h);
  rig.AddRun("kept.example", 24h);
  rig.AddRestore("kept.example", 30 * 24h);
  rig.AddRestore("kept.example", 24h);
  rig.AddDomain("all.example", -1);
  rig.AddRun("all.example", 30 * 24h);
  rig.AddRun("all.example", 24h);
  rig.AddRestore("all.example", 30 * 24h);
  rig.AddRestore("all.example", 24h);
  rig.AddDomain("off.example", 7, 1);
  rig.AddRun("off.example", 30 * 24h);
  rig.AddRun("off.example", 24h);
  rig.AddDomain("usage.example", 7, 0, 10000);
  rig.AddRun("usage.example", 30 * 24h);
  rig.AddRun("usage.example", 24h);
  // The listing holds all four domains, the inactive one included. Selection by status happens
  // inside the run, which reports three.
  ASSERT_EQ(host::RuvGlobalsCatalogue::GetDomainList(true).size(), 4u);

  const jobs::CleanupStatistics run = schedule.ExecuteCleanupAsync({});

  EXPECT_EQ(rig.RunCount("kept.example"), 1);
  EXPECT_EQ(rig.RestoreCount("kept.example"), 1);
  EXPECT_EQ(rig.RunCount("all.example"), 2);
  EXPECT_EQ(rig.RestoreCount("all.example"), 2);
  EXPECT_EQ(rig.RunCount("off.example"), 2);
  EXPECT_EQ(rig.RunCount("usage.example"), 1);
  // all.example counts as processed although its records are skipped, because it is active;
  // off.example does not count.
  EXPECT_EQ(run.DomainsProcessed, 3);
  EXPECT_EQ(run.RecordsDeleted, 3);  // two backup runs, one restore job
  EXPECT_TRUE(run.Errors.empty());
  EXPECT_EQ(rig.MarkerText(), "2026-03-10");
  EXPECT_TRUE(rig.Has("info|Found 3 active domain(s) for cleanup"));
  EXPECT_TRUE(rig.Has("info|Skipping cleanup for domain all.example: keep all records"));
  EXPECT_FALSE(rig.Has("info|Starting cleanup for domain: all.example"));
  EXPECT_FALSE(rig.Has("info|Starting cleanup for domain: off.example"));
  // The domain's own "Records deleted" covers its backup run alone, and the restore job has a line
  // of its own. The total of 3 in the final report adds both: one run and one job here, one run in
  // usage.example.
  EXPECT_EQ(rig.LinesFrom("info|Domain kept.example cleanup completed successfully", 5),
            (std::vector<std::string>{
                "info|Domain kept.example cleanup completed successfully",
                "info|  Records deleted: 1", "info|  Snapshot files deleted: 0",
                "info|  Database space freed: 1.0 KB", "info|  Storage space freed: 0 Byte"}));
  EXPECT_TRUE(rig.Has("info|  Restore history deleted: 1 job(s), 0 log(s)"));
  EXPECT_TRUE(rig.Has("debug|Updated domain statistics for kept.example"));
  EXPECT_TRUE(rig.Has("debug|Cleanup record updated successfully"));
  // Entry 0 is the heading, entry 1 is compared by its beginning, entry 2 is the duration and the
  // other eight are compared exactly. The 2.0 KB are 1024 bytes for each of the two deleted backup
  // runs; the restore job adds nothing to them.
  const std::vector<std::string> report =
      rig.LinesFrom("info|=== Enhanced Data Cleanup Report ===", 11);
  ASSERT_EQ(report.size(), 11u);
  EXPECT_TRUE(report[1].starts_with("info|Execution time: 2026-03-10 00:10:00 - 2026-03-10 "))
      << report[1];
  EXPECT_EQ(report[2], "info|Duration: 0.0 minutes");
  EXPECT_EQ(
      std::vector<std::string>(report.begin() + 3, report.end()),
      (std::vector<std::string>{
          "info|Domains processed: 3", "info|Records deleted: 3", "info|Snapshot files deleted: 0",
          "info|Database space freed: 2.0 KB", "info|Storage space freed: 0 Byte",
          "info|Total space freed: 2.0 KB", "info|No errors encountered during cleanup",
          "info|====================================="}));
  // The usage figures went down by what the cleaner freed, stored and cached.
  EXPECT_EQ(rig.Stored("usage.example").DBUsed, 10000 - 1024);
  EXPECT_EQ(rig.Stored("usage.example").TotalUsed, 10000 - 1024);
  for (const catalogue::DomainInfo& cached : host::RuvGlobalsCatalogue::GetDomainList(false)) {
    if (cached.Domain() == "usage.example") {
      EXPECT_EQ(cached.DBUsed, 10000 - 1024);
      EXPECT_EQ(cached.TotalUsed, 10000 - 1024);
    }
  }

  // 00:40 is still inside the window and on the same date, so the marker is what makes the second
  // run skip. The report count staying at 1 shows that nothing was cleaned again.
  rig.clock_->Advance(30min);
  schedule.ExecuteCleanupAsync({});
  EXPECT_EQ(rig.Count("info|Cleanup already performed today, skipping"), 1);
  EXPECT_EQ(rig.Count("info|=== Enhanced Data Cleanup Report ==="), 1);
}

// Leftovers of killed uploads go once untouched for a day, also in a domain whose records are
// all kept; a fresh one may still be written by a running task and stays.
TEST_F(RuvCleanDataScheduleTest, RemovesUploadLeftoversOlderThanADay) {
  rig.AddDomain("kept.example", 7);
  rig.AddDomain("all.example", -1);
  const fs::path storage = rig.Data() / "rarozurid";
  const std::string hex = "0123456789abcdef0123456789abcdef";
  // The leftovers are recognised by name as well as age: the object's name, 32 hex digits and
  // ".tmp". `blob` is made just as old but lacks that ending, and must stay.
  const fs::path old_one = storage / "kept.example/u1/gmail" / ("m1." + hex + ".tmp");
  const fs::path old_two = storage / "all.example/teamdrives/d1" / ("f." + hex + ".tmp");
  const fs::path fresh = storage / "kept.example/u1/drives" / ("f." + hex + ".tmp");
  const fs::path blob = storage / "kept.example/u1/gmail/m1";
  for (const fs::path& path : {old_one, old_two, fresh, blob}) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "bytes";
  }
  // File times come from the file system's real clock, which the virtual clock does not move, so
  // the ages are set against real time. 49 hours is well past the one-day limit, while `fresh`
  // keeps the time of its writing.
  for (const fs::path& path : {old_one, old_two, blob})
    fs::last_write_time(path, fs::file_time_type::clock::now() - 49h);

  const jobs::CleanupStatistics run = schedule.ExecuteCleanupAsync({});

  EXPECT_TRUE(run.Errors.empty());
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_FALSE(fs::exists(old_two));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(blob));
  // The line is logged per domain with that domain's own number, so two leftovers in two domains
  // give "1" twice and not "2" once.
  EXPECT_EQ(rig.Count("info|  Leftovers of interrupted uploads removed: 1"), 2);
}

// Having nothing to clean does not count as a completed day: without a marker, a later run on the
// same date is not skipped.
TEST_F(RuvCleanDataScheduleTest, NoActiveDomainWritesNoReportAndNoMarker) {
  rig.AddDomain("off.example", 7, 1);
  const jobs::CleanupStatistics run = schedule.ExecuteCleanupAsync({});
  EXPECT_TRUE(rig.Has("info|Found 0 active domain(s) for cleanup"));
  EXPECT_TRUE(rig.Has("info|No domains found for cleanup"));
  EXPECT_FALSE(rig.Has("info|=== Enhanced Data Cleanup Report ==="));
  EXPECT_FALSE(fs::exists(rig.Marker()));
  EXPECT_EQ(run.DomainsProcessed, 0);
  // The lease was given back.
  ASSERT_TRUE(jobs::RuvDataGate::TryAcquireCleanupLease());
  // The gate outlives the test, so a lease kept here would block data jobs and clean-ups in the
  // tests that follow.
  jobs::RuvDataGate::ReleaseCleanupLease();
}

TEST_F(RuvCleanDataScheduleTest, UninitialisedSystemIsNotCleaned) {
  rig.AddDomain("kept.example", 7);
  host::RuvGlobals::Options->AppOption()->IsInit = false;
  // An active domain and a time inside the window leave the flag as the one reason to abort. The
  // check comes before the lease, so a refused run does not hold up backups.
  schedule.ExecuteCleanupAsync({});
  EXPECT_TRUE(rig.Has("warning|System is not initialized, cleanup aborted"));
  EXPECT_FALSE(rig.Has("info|Acquiring global cleanup lease"));
  EXPECT_FALSE(fs::exists(rig.Marker()));
}

struct MarkerCase {
  const char* name;
  const char* text;  // null: no marker file
  bool proceeds;
};

class CleanupMarkerTest : public RuvCleanDataScheduleTest,
                          public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(CleanupMarkerTest, OnlyTodaysDateSkipsTheRun) {
  const MarkerCase& c = GetParam();
  rig.AddDomain("kept.example", 7);
  // Null means that no file is written, while "" writes an empty one; the two are separate cases
  // that must both let the run proceed.
  if (c.text)
    rig.WriteMarker(c.text);
  schedule.ExecuteCleanupAsync({});
  EXPECT_EQ(rig.Has("info|Cleanup already performed today, skipping"), !c.proceeds);
  EXPECT_EQ(rig.Has("info|=== Enhanced Data Cleanup Report ==="), c.proceeds);
  // c.text is read here only when the run was skipped, which is the "Today" case, so the null of
  // "Missing" does not reach the comparison.
  EXPECT_EQ(rig.MarkerText(), c.proceeds ? "2026-03-10" : c.text);
}

INSTANTIATE_TEST_SUITE_P(Markers, CleanupMarkerTest,
                         ::testing::Values(MarkerCase{"Missing", nullptr, true},
                                           MarkerCase{"NotADate", "not a date", true},
                                           MarkerCase{"Empty", "", true},
                                           MarkerCase{"Yesterday", "2026-03-09", true},
                                           MarkerCase{"Today", "2026-03-10", false}),
                         [](const ::testing::TestParamInfo<MarkerCase>& info) {
                           return info.param.name;
                         });

// A users catalogue that cannot be opened fails the cleaner of that domain for real.
TEST_F(RuvCleanDataScheduleTest, FailedDomainLeavesTheMarkerSoALaterRunRetries) {
  for (const char* domain : {"a.example", "b.example", "c.example"}) {
    rig.AddDomain(domain, 7);
    rig.AddRun(domain, 30 * 24h);
    rig.AddRun(domain, 24h);
  }
  // With yesterday's date in place, the test can show that a failed run leaves the old marker
  // untouched, not merely that it writes none.
  rig.WriteMarker("2026-03-09");
  const fs::path users = rig.Index() / "b.example" / "users.db9";
  // 8192 bytes of 'x' are no catalogue, so opening it fails. The domain's folder already exists
  // because AddRun wrote its history there.
  std::ofstream(users, std::ios::binary) << std::string(8192, 'x');

  const jobs::CleanupStatistics run = schedule.ExecuteCleanupAsync({});

  EXPECT_EQ(rig.RunCount("a.example"), 1);
  EXPECT_EQ(rig.RunCount("c.example"), 1);
  // The failed domain is counted too, and it does not stop the run: c.example comes after it and
  // is still cleaned.
  EXPECT_EQ(run.DomainsProcessed, 3);
  EXPECT_EQ(run.Errors, std::vector<std::string>{"Domain b.example cleanup failed"});
  EXPECT_TRUE(rig.Has("error|Domain b.example cleanup failed"));
  EXPECT_TRUE(rig.Has(
      "warning|Cleanup finished with errors; today's completion marker was not written so the next "
      "run retries"));
  EXPECT_EQ(rig.LinesFrom("warning|Errors encountered: 1", 3),
            (std::vector<std::string>{"warning|Errors encountered: 1",
                                      "warning|  - Domain b.example cleanup failed",
                                      "info|====================================="}));
  EXPECT_EQ(rig.MarkerText(), "2026-03-09");

  // With the broken file gone the domain can be cleaned again. An hour later it is 01:10, still
  // inside the window, and since today's marker was held back the retry goes through and writes
  // it.
  fs::remove(users);
  rig.clock_->Advance(1h);
  const jobs::CleanupStatistics again = schedule.ExecuteCleanupAsync({});
  EXPECT_TRUE(again.Errors.empty());
  EXPECT_EQ(rig.RunCount("b.example"), 1);
  EXPECT_EQ(rig.MarkerText(), "2026-03-10");
}

TEST_F(RuvCleanDataScheduleTest, UnreadableRestoreCatalogueFailsItsDomain) {
  rig.AddDomain("a.example", 7);
  rig.AddDomain("b.example", 7);
  // No run was added for this domain, so its folder may not exist yet, and an ofstream does not
  // create parent folders.
  fs::create_directories(rig.Index() / "a.example");
  std::ofstream(rig.Index() / "a.example" / "restore.db9", std::ios::binary)
      << std::string(8192, 'x');

  const jobs::CleanupStatistics run = schedule.ExecuteCleanupAsync({});

  ASSERT_EQ(run.Errors.size(), 1u);
  // This failure arrives as an exception, so the error carries its cause, unlike the plain
  // "cleanup failed" of a cleaner that reports failure. Only the beginning is compared because the
  // rest is the database's own message.
  EXPECT_TRUE(
      run.Errors[0].starts_with("Exception during cleanup of domain a.example: Failed to "
                                "open restore database for cleanup: "))
      << run.Errors[0];
  EXPECT_TRUE(rig.Has("error|" + run.Errors[0]));
  EXPECT_TRUE(rig.Has("info|Domain b.example cleanup completed successfully"));
  EXPECT_EQ(run.DomainsProcessed, 2);
  EXPECT_FALSE(fs::exists(rig.Marker()));
}

// Registers a data job for the test's life, as a backup run does.
struct HeldBackup {
  HeldBackup() { EXPECT_TRUE(jobs::RuvDataGate::TryRegisterDataJob("backup:busy.example")); }
  ~HeldBackup() { Release(); }
  // `held` makes a second call harmless: a test may release early, and the destructor then does
  // not unregister the job twice. If a test ends at a failed ASSERT, the destructor still frees
  // the gate.
  void Release() {
    if (held)
      jobs::RuvDataGate::UnregisterDataJob("backup:busy.example");
    held = false;
  }
  bool held = true;
};

TEST_F(RuvCleanDataScheduleTest, BackupRunningPast0300TimesOutWithoutReportOrMarker) {
  rig.AddDomain("kept.example", 7);
  rig.clock_->SetNow(LocalAt(2026, 3, 10, 0, 5));
  HeldBackup backup;
  ASSERT_TRUE(schedule.StartAsync());
  const TimePoint tomorrow = LocalAt(2026, 3, 11, 0, 10);
  // Through every 5-minute retry until the scheduler waits for the next day's run time.
  ASSERT_TRUE(rig.clock_->AdvanceUntilWakeAt(tomorrow));
  EXPECT_EQ(rig.clock_->Now(), LocalAt(2026, 3, 10, 3, 0));  // the next day's run has not begun
  EXPECT_TRUE(schedule.StopAsync());

  std::vector<std::string> expected = {"info|Acquiring global cleanup lease"};
  // The wait gives up at 03:00 itself, so the last retry line is from 02:55: 165 minutes after
  // 00:10 is 33 steps of 5, which with the first makes 34 lines.
  for (int i = 0; i < 34; ++i)  // 00:10, 00:15, ... 02:55
    expected.push_back("info|Found 1 running data job(s), waiting 5 minutes before retry");
  expected.push_back("warning|Timeout reached at 03:00, data jobs still running");
  expected.push_back("warning|Backup tasks did not complete within time limit, cleanup aborted");
  // The scheduler logs this line after an aborted run as well, so it says that the day's attempt
  // is over and not that anything was cleaned. The missing report and marker show that.
  expected.push_back("info|=== Scheduled Data Cleanup Completed ===");
  EXPECT_EQ(rig.LinesFrom("info|Acquiring global cleanup lease", expected.size()), expected);
  EXPECT_FALSE(rig.Has("info|=== Enhanced Data Cleanup Report ==="));
  EXPECT_FALSE(fs::exists(rig.Marker()));
  // Giving up must leave the backup's registration alone, so the job is still counted.
  EXPECT_EQ(jobs::RuvDataGate::ActiveDataJobs(), 1);
  backup.Release();
  ASSERT_TRUE(jobs::RuvDataGate::TryAcquireCleanupLease());  // nothing left held
  jobs::RuvDataGate::ReleaseCleanupLease();
}

TEST_F(RuvCleanDataScheduleTest, BackupEndingDuringTheWaitLetsTheRunProceed) {
  rig.AddDomain("kept.example", 7);
  HeldBackup backup;
  // The call blocks while it waits for the lease, so it runs on its own thread and leaves this one
  // free to move the clock.
  auto run = std::async(std::launch::async, [&] { return schedule.ExecuteCleanupAsync({}); });
  // Once the first run sleeps until 00:15 it is certainly in progress, so the second call below is
  // sure to meet it.
  ASSERT_TRUE(rig.clock_->AwaitWakeAt(LocalAt(2026, 3, 10, 0, 15)));
  // A second run while the first waits is refused at once.
  EXPECT_EQ(schedule.ExecuteCleanupAsync({}).DomainsProcessed, 0);
  EXPECT_TRUE(rig.Has("warning|Cleanup is already in progress, skipping"));
  // The job is released before the clock moves, so that the retry at 00:15 finds the gate free. In
  // the other order the retry could see the job still running and wait another 5 minutes.
  backup.Release();
  rig.clock_->AdvanceToNextWake();
  const jobs::CleanupStatistics stats = run.get();
  EXPECT_EQ(rig.Count("info|Found 1 running data job(s), waiting 5 minutes before retry"), 1);
  EXPECT_TRUE(rig.Has("info|Cleanup lease acquired, no data job running"));
  EXPECT_EQ(stats.DomainsProcessed, 1);
  EXPECT_EQ(rig.MarkerText(), "2026-03-10");
  // The run gave its lease back: a backup may start again.
  ASSERT_TRUE(jobs::RuvDataGate::TryRegisterDataJob("backup:after.example"));
  jobs::RuvDataGate::UnregisterDataJob("backup:after.example");
}

TEST_F(RuvCleanDataScheduleTest, StopDuringTheLeaseWaitEndsAtOnce) {
  rig.AddDomain("kept.example", 7);
  rig.clock_->SetNow(LocalAt(2026, 3, 10, 0, 5));
  HeldBackup backup;
  ASSERT_TRUE(schedule.StartAsync());
  ASSERT_TRUE(rig.clock_->AwaitWakeAt(LocalAt(2026, 3, 10, 0, 10)));
  // Moves from 00:05 to 00:10, where the run starts, finds the backup and goes back to sleep until
  // 00:15.
  rig.clock_->AdvanceToNextWake();
  ASSERT_TRUE(rig.clock_->AwaitWakeAt(LocalAt(2026, 3, 10, 0, 15)));

  EXPECT_TRUE(schedule.StopAsync());
  // A zero wait shows that the task had already ended when StopAsync returned. The clock still
  // reads 00:10 below, so the stop ended the wait and not the passing of time.
  EXPECT_EQ(schedule.Completion().wait_for(0s), std::future_status::ready);
  EXPECT_NO_THROW(schedule.Completion().get());
  EXPECT_TRUE(rig.Has("info|Scheduler task was cancelled"));
  EXPECT_FALSE(rig.Has("info|=== Scheduled Data Cleanup Completed ==="));
  // A stop is logged as a cancellation and must not show up as a failed clean-up.
  EXPECT_FALSE(rig.Has("error|Scheduled cleanup failed: The operation was canceled."));
  EXPECT_EQ(rig.Count("info|Found 1 running data job(s), waiting 5 minutes before retry"), 1);
  EXPECT_EQ(rig.clock_->Now(), LocalAt(2026, 3, 10, 0, 10));
  EXPECT_EQ(jobs::RuvDataGate::ActiveDataJobs(), 1);
  backup.Release();
  ASSERT_TRUE(jobs::RuvDataGate::TryAcquireCleanupLease());
  jobs::RuvDataGate::ReleaseCleanupLease();
}

struct DstCase {
  const char* name;
  const char* zone;
  int year;
  unsigned month, day;  // the evening the scheduler starts, a week before the change
};

class CleanupScheduleDstTest : public ::testing::TestWithParam<DstCase> {};

// A fixed 24-hour period would leave the window after the autumn change; every day must get
// exactly one run between 00:10 and 03:00 local time.
TEST_P(CleanupScheduleDstTest, OneRunInsideTheWindowEveryDay) {
  const DstCase& c = GetParam();
  // The start function may not capture, but a lambda can use a static without capturing it. The
  // value is assigned separately because a static's initialiser would run for the first parameter
  // only.
  static DstCase current;
  current = c;
  CleanupScheduleFixture rig(c.zone,
                             [] { return LocalAt(current.year, current.month, current.day, 23); });
  rig.AddDomain("kept.example", 7);
  {
    // The inner block ends the scheduler before the log is read and before the rig goes away.
    jobs::RuvCleanDataSchedule schedule(rig.Base());
    ASSERT_TRUE(schedule.StartAsync());
    // With no data job registered a run does not wait for the lease, so a day has a single wake
    // and 14 wakes are 14 runs. Waiting for a sleeper first keeps the clock from moving while a
    // run is still going.
    for (int day = 0; day < 14; ++day) {
      ASSERT_TRUE(rig.clock_->AwaitSleepers(1));
      rig.clock_->AdvanceToNextWake();
    }
    // The scheduler sleeps again only after the fourteenth run is done, so the stop cannot cut
    // that run short.
    ASSERT_TRUE(rig.clock_->AwaitSleepers(1));
    EXPECT_TRUE(schedule.StopAsync());
  }
  EXPECT_EQ(rig.Count("info|=== Scheduled Data Cleanup Started ==="), 14);
  EXPECT_EQ(rig.Count("info|Pre-cleanup checks passed"), 14);
  std::vector<std::string> starts;
  for (const std::string& line : rig.Lines()) {
    if (line.starts_with("info|Execution time: "))
      starts.push_back(line.substr(21, 19));
  }
  ASSERT_EQ(starts.size(), 14u);
  // The scheduler starts at 23:00, so its first run belongs to the following date. Days are
  // counted as local calendar dates, which a day of 23 or 25 hours does not disturb.
  date::local_days expected_day =
      date::local_days{date::year{c.year} / c.month / c.day} + date::days(1);
  for (const std::string& start : starts) {
    date::local_seconds at;
    std::istringstream(start) >> date::parse("%F %T", at);
    EXPECT_EQ(std::chrono::floor<date::days>(at), expected_day) << start;
    const auto time_of_day = at - std::chrono::floor<date::days>(at);
    // The test asks for the window and not for exactly 00:10, because that time does not exist on
    // a day whose clock jumps from 00:00 to 01:00.
    EXPECT_GE(time_of_day, 10min) << start;
    EXPECT_LE(time_of_day, 3h) << start;
    // Stepping one date per run catches both a skipped day and two runs on the same day.
    expected_day += date::days(1);
  }
}

// The changes fall seven days after the start, in the middle of the 14 runs: 29 March and 25
// October in Berlin, 6 September and 5 April in Santiago. Santiago changes at midnight, right
// beside the run time.
INSTANTIATE_TEST_SUITE_P(
    Zones, CleanupScheduleDstTest,
    ::testing::Values(DstCase{"BerlinSpring", "Europe/Berlin", 2026, 3, 22},
                      DstCase{"BerlinAutumn", "Europe/Berlin", 2026, 10, 18},
                      DstCase{"SantiagoSkipsMidnight", "America/Santiago", 2026, 8, 30},
                      DstCase{"SantiagoAutumn", "America/Santiago", 2026, 3, 29}),
    [](const ::testing::TestParamInfo<DstCase>& info) { return info.param.name; });

}  // namespace cleanup_schedule_test
