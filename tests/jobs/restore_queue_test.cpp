// The restore queue of a domain on virtual time, with scripted restore jobs and a real restore
// catalogue in a temporary folder: order and ticks, refused requests, cancel and stop, and the
// worker surviving every failure of a request.
#include "jobs/ruv_restore_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domains.h"
#include "catalogue/domain_info.h"
#include "host/operation_canceled_exception.h"
#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "jobs/application_json_context.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_services.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace restore_queue_test {
namespace {

using catalogue::BackupRestoreStatus;
using catalogue::RestoreJobDomain;
using jobs::EngineClock;
using jobs::RuvRestoreSchedule;
using std::chrono::milliseconds;

constexpr const char* kDomain = "example.com";
constexpr const char* kPassword = "catalogue-secret";

// What a scripted job does with its request.
enum class Script {
  kUntilReleasedOrCancelled,  // ends when the test releases it, or throws on cancellation
  kIgnoresCancellation,       // ends only when the test releases it
  kThrows,                    // fails at once
  kFactoryThrows,             // the job cannot even be made
};

// Filled in by Run at the moment a job begins, before it waits or throws. token_cancelled would be
// true if the job were handed a token on which a stop had already been requested.
struct Started {
  int32_t tid;
  EngineClock::TimePoint at;
  bool token_cancelled;
};

// The restore jobs of the test: scripts by TID, and what happened to them.
class ScriptedJobs {
 public:
  // To be called before the request's tick: kFactoryThrows is read when the job is made, the other
  // scripts when it runs. A TID without a script behaves as kUntilReleasedOrCancelled.
  void Set(int32_t tid, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[tid] = script;
  }
  // The release is remembered, so it also works when it comes before the job waits. notify_all is
  // needed because the test thread and a job may both be waiting on changed_, for different
  // conditions.
  void Release(int32_t tid) {
    std::lock_guard lock(mutex_);
    released_.insert(tid);
    changed_.notify_all();
  }
  // Waits (bounded, real time) until `count` jobs have started; false past the bound.
  bool AwaitStarted(size_t count) {
    // The limit is real time, since the worker is a real thread even though its ticks are virtual.
    // The wait returns the value of its predicate, so a stuck worker fails the test after 30
    // seconds instead of hanging it.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return started_.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can index it while the worker adds further
  // entries.
  std::vector<Started> StartedJobs() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  bool SawCancellation(int32_t tid) {
    std::lock_guard lock(mutex_);
    return cancelled_.count(tid) > 0;
  }

  std::unique_ptr<jobs::IRestoreJob> Create(const std::string& domain,
                                            const RestoreJobDomain& request);

 private:
  friend class ScriptedJob;
  // Runs inside ExecuteAsync and plays the script of the TID. The mutex is held except while
  // waiting and while the stop callback is being registered, so the test thread can call Release
  // and the getters in the meantime.
  void Run(int32_t tid, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    started_.push_back({tid, EngineClock::Now(), stop.stop_requested()});
    changed_.notify_all();
    // Looks with count first because operator[] alone would insert an entry for an unscripted TID,
    // with the first enumerator as its value.
    Script script = scripts_.count(tid) ? scripts_[tid] : Script::kUntilReleasedOrCancelled;
    if (script == Script::kThrows)
      throw std::runtime_error("disk full");
    if (script == Script::kIgnoresCancellation) {
      // The mutex must be free here. If a stop was already requested, the stop_callback
      // constructor runs the callback on this same thread, and that callback locks mutex_ itself.
      lock.unlock();
      std::stop_callback noted(stop, [this, tid] {
        std::lock_guard inner(mutex_);
        cancelled_.insert(tid);
      });
      lock.lock();
      // Waits without the token, so a stop request is only noted by the callback and does not end
      // the job. Only Release does.
      changed_.wait(lock, [&] { return released_.count(tid) > 0; });
      return;
    }
    // This wait returns the predicate's value when it ends, so it is false only if a stop was
    // requested and the TID is not released. A job that was released first therefore ends normally
    // even if a stop arrives before it wakes.
    if (!changed_.wait(lock, stop, [&] { return released_.count(tid) > 0; })) {
      cancelled_.insert(tid);
      throw host::OperationCanceledException();
    }
  }

  // Guards the four containers below. It is also the mutex that changed_ waits with.
  std::mutex mutex_;
  // The _any variant is required: the wait overload that takes a stop_token does not exist on
  // std::condition_variable.
  std::condition_variable_any changed_;
  std::map<int32_t, Script> scripts_;
  std::set<int32_t> released_;
  std::set<int32_t> cancelled_;
  std::vector<Started> started_;
};

// Carries just the TID and passes the run on to ScriptedJobs, where the state lives, so results
// can still be read after the queue has destroyed the job.
class ScriptedJob : public jobs::IRestoreJob {
 public:
  ScriptedJob(ScriptedJobs& jobs, int32_t tid) : jobs_(jobs), tid_(tid) {}
  void ExecuteAsync(std::stop_token stop) override { jobs_.Run(tid_, stop); }

 private:
  // A plain reference, so the ScriptedJobs must outlive the job. The fixture sees to it by
  // dropping the queue in TearDown, before its members are destroyed.
  ScriptedJobs& jobs_;
  int32_t tid_;
};

// The factory the queue reaches through EngineServices. A kFactoryThrows request fails here,
// before a job exists, so it leaves no entry in started_. The lock is confined to the script
// lookup.
std::unique_ptr<jobs::IRestoreJob> ScriptedJobs::Create(const std::string& domain,
                                                        const RestoreJobDomain& request) {
  EXPECT_EQ(domain, kDomain);
  {
    std::lock_guard lock(mutex_);
    if (scripts_.count(request.TID) && scripts_[request.TID] == Script::kFactoryThrows)
      throw std::runtime_error("no restore job for #" + std::to_string(request.TID));
  }
  return std::make_unique<ScriptedJob>(*this, request.TID);
}

// The queue's own lines ("[RestoreScheduler] ..."), without the catalogue's.
std::vector<std::string> QueueLines(const test_support::SysLogCapture& log) {
  std::vector<std::string> lines;
  // The text is split at line ends and only lines holding the tag are kept, so a message that runs
  // over several lines, such as a stack trace, counts as one.
  std::istringstream text(log.Text());
  for (std::string line; std::getline(text, line);) {
    if (line.find("|[RestoreScheduler] ") != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

// Puts a queue on virtual time with scripted jobs and a new temporary catalogue for each test. The
// clock, the services and the options are process-wide, so SetUp replaces them and TearDown puts
// them back or clears them.
class RuvRestoreScheduleTest : public ::testing::Test {
 protected:
  // The clock, the services, the options and the domain record are in place before the queue is
  // built. A failed ASSERT here makes gtest skip the test body but still run TearDown, where
  // resetting an empty queue_ does nothing.
  void SetUp() override {
    EngineClock::Set(clock_);
    jobs::EngineServices services;
    // Captures the fixture by pointer, so these services must not stay installed after the test.
    // TearDown replaces them with empty ones.
    services.create_restore_job = [this](const std::string& domain,
                                         const RestoreJobDomain& request) {
      return jobs_.Create(domain, request);
    };
    jobs::EngineServices::Install(std::move(services));
    saved_options_ = host::RuvGlobals::Options;
    std::filesystem::create_directories(Root());
    // The stream is a temporary, destroyed at the end of the statement. The file is thus flushed
    // and closed before OptionHelper reads it below.
    std::ofstream(folder_.Path() / "appsettings.json")
        << R"({"Setting":{},"Storage":{"IndexDBPath":")" << Root() << R"(","EncryptPassword":")"
        << kPassword << R"("}})";
    auto options =
        std::make_shared<host::OptionHelper>((folder_.Path() / "appsettings.json").string());
    options->LoadSettings();
    host::RuvGlobals::Options = options;
    // The domain's record, which closing the restore catalogue charges its growth to.
    catalogue::DBDomains domains(Root(), kPassword);
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    catalogue::DomainInfo domain;
    domain.SetDomain(kDomain);
    ASSERT_GT(domains.InsertDomain(domain), 0);
    domains.CloseDB();
    jobs::ScheduleParameter command;
    // Mixed case on purpose: Create and the expected log lines use "example.com", so the tests
    // pass only if the name is lowered on its way to them.
    command.SetDomain("Example.COM");
    command.JobType = jobs::RuvMethod::RestoreAddSchedule;
    queue_ = std::make_unique<RuvRestoreSchedule>(command);
  }
  void TearDown() override {
    // The queue goes first, while the factory, the options and the clock that it works with are
    // still installed.
    queue_.reset();
    jobs::EngineServices::Install({});
    host::RuvGlobals::Options = saved_options_;
    EngineClock::Set(nullptr);
  }

  // The same folder that SetUp writes as IndexDBPath, so the rows the tests store and read are in
  // the catalogue the queue opens.
  std::string Root() const { return (folder_.Path() / "index").string(); }

  // A request as the web API stores it: a row in the restore catalogue, then its JSON.
  std::string StoredRequest(RestoreJobDomain job = {}) {
    catalogue::DBDomainRestore db(Root(), kDomain, kPassword);
    EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    job.Summary = "restore";
    EXPECT_GT(db.InsertRestoreTask(job), 0);
    db.CloseDB();
    // Serialised after the insert, because the JSON has to carry the TID of the stored row for
    // Stop to find it. The job is a by-value parameter, so the caller's own object keeps its
    // fields as they were.
    return jobs::ApplicationJsonContext::Serialize(job);
  }
  // A request with a TID but no row in the catalogue. That is enough for the scripted jobs, which
  // use nothing but the TID, but Stop cannot mark such a request as cancelled.
  static std::string Request(int32_t tid) {
    RestoreJobDomain job;
    job.TID = tid;
    return jobs::ApplicationJsonContext::Serialize(job);
  }
  std::map<int32_t, RestoreJobDomain> StoredRows() {
    catalogue::DBDomainRestore db(Root(), kDomain, kPassword);
    EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    std::map<int32_t, RestoreJobDomain> rows;
    // The loop binds to a data member of the returned temporary, which keeps the whole temporary
    // alive until the loop ends. Keying the rows by TID makes lookups independent of the order
    // they come in.
    for (const RestoreJobDomain& row : db.GetRestoreJobs(false, "", 1).Rows)
      rows.emplace(row.TID, row);
    db.CloseDB();
    return rows;
  }
  // Lets the worker reach its next tick: waits until it sleeps, then moves time to its end.
  void NextTick() {
    // Time may move only once the worker sleeps. If it moved earlier, the worker would begin its
    // sleep from the later time and miss the tick. A failed ASSERT here leaves just this helper,
    // and the test itself goes on.
    ASSERT_TRUE(clock_->AwaitSleepers(1));
    ASSERT_TRUE(clock_->AdvanceToNextWake());
  }
  // Gives a point of virtual time as a local DateTime in whole milliseconds, so it can be compared
  // by ticks with a StartAt read back from the catalogue.
  static docdb::DateTime LocalAt(EngineClock::TimePoint at) {
    int64_t ms = std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count();
    return docdb::DateTime::UnixEpoch().AddMilliseconds(static_cast<double>(ms)).ToLocalTime();
  }

  std::shared_ptr<jobs_test::VirtualClock> clock_ = std::make_shared<jobs_test::VirtualClock>();
  ScriptedJobs jobs_;
  test_support::TempFolder folder_;
  std::shared_ptr<host::OptionHelper> saved_options_;
  std::unique_ptr<RuvRestoreSchedule> queue_;
};

// Ticks fall 500 ms apart. Job 1 starts at 500 and ends at 700, so job 2 has to wait for the tick
// at 1000 rather than start at once or at 1200. Job 3 follows at 1500.
TEST_F(RuvRestoreScheduleTest, RequestsRunInQueueOrderEachAtTheFirstTickAfterThePreviousEnded) {
  test_support::SysLogCapture log;
  const EngineClock::TimePoint t0 = clock_->Now();
  for (int32_t tid : {1, 2, 3})
    ASSERT_TRUE(queue_->RunImmediately(Request(tid)));
  ASSERT_TRUE(queue_->Start());

  NextTick();
  ASSERT_TRUE(jobs_.AwaitStarted(1));
  clock_->Advance(milliseconds(200));  // the first job runs past the next tick
  jobs_.Release(1);
  // The worker sleeping again shows that job 1 is over. It is 700 ms after t0 now, with 300 ms
  // left to the tick.
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  // Moves to 999 ms, one short of the tick. The wait after it confirms that the worker is asleep,
  // so the count of one start is not just a late reading.
  clock_->Advance(milliseconds(299));
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  EXPECT_EQ(jobs_.StartedJobs().size(), 1u) << "started before its tick";
  clock_->Advance(milliseconds(1));
  ASSERT_TRUE(jobs_.AwaitStarted(2));
  jobs_.Release(2);
  NextTick();
  ASSERT_TRUE(jobs_.AwaitStarted(3));
  jobs_.Release(3);
  // Waits until job 3 has ended and the worker sleeps, so that its completion line is in the log
  // ahead of the one Stop writes.
  ASSERT_TRUE(clock_->AwaitSleepers(1));

  std::vector<Started> started = jobs_.StartedJobs();
  ASSERT_EQ(started.size(), 3u);
  const EngineClock::TimePoint expected[] = {t0 + milliseconds(500), t0 + milliseconds(1000),
                                             t0 + milliseconds(1500)};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(started[i].tid, static_cast<int32_t>(i + 1));
    EXPECT_EQ(started[i].at, expected[i]) << "job " << i + 1;
    EXPECT_FALSE(started[i].token_cancelled);
  }
  EXPECT_TRUE(queue_->Stop());
  // Job 1 took 200 ms of virtual time, which is still logged as 0 seconds. The other two take no
  // virtual time.
  const std::string completed =
      "debug|[RestoreScheduler] Restore example.com: Job completed, duration: 0 seconds";
  EXPECT_EQ(QueueLines(log),
            (std::vector<std::string>{
                completed, completed, completed,
                "trace|[RestoreScheduler] Restore example.com: Stop method called"}));
}

TEST_F(RuvRestoreScheduleTest, NullIsRefusedSilentlyAndMalformedTextWithTheReadError) {
  test_support::SysLogCapture log;
  EXPECT_FALSE(queue_->RunImmediately("null"));
  EXPECT_TRUE(QueueLines(log).empty());

  // The first text has a trailing comma, the second gives the TID as a string. Each gets its own
  // capture, so the two expected lines are counted per text.
  for (const char* text : {R"({"TID":1,})", R"({"TID":"7"})"}) {
    test_support::SysLogCapture refused;
    EXPECT_FALSE(queue_->RunImmediately(text)) << text;
    std::vector<std::string> lines = QueueLines(refused);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_TRUE(
        lines[0].starts_with("error|[RestoreScheduler] Failed to deserialize restore task: "))
        << lines[0];
    EXPECT_TRUE(
        lines[1].starts_with("trace|[RestoreScheduler] Stack trace: jobs::JsonReadException"))
        << lines[1];
  }

  // Nothing was queued: a started worker finds no request.
  ASSERT_TRUE(queue_->Start());
  NextTick();
  // Once the worker is back asleep it has been through its tick, so an empty list of starts proves
  // that there was nothing to run.
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  EXPECT_TRUE(jobs_.StartedJobs().empty());
  EXPECT_TRUE(queue_->Stop());
}

TEST_F(RuvRestoreScheduleTest, StartNeedsADomainAndSchedulingCannotBeChanged) {
  test_support::SysLogCapture log;
  RuvRestoreSchedule nameless{jobs::ScheduleParameter()};
  EXPECT_FALSE(nameless.Start());
  EXPECT_EQ(QueueLines(log),
            (std::vector<std::string>{"error|[RestoreScheduler] Missing job parameters"}));
  // A try block rather than EXPECT_THROW, because the message is checked as well as the type.
  try {
    queue_->SetScheduling("0 * * * *");
    ADD_FAILURE() << "scheduling changed";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "Restore scheduling does not support interval updates.");
  }
}

// Cancel is refused with the same line before the start and while the worker is idle. Virtual time
// stands still here, so the started worker has not reached a tick.
TEST_F(RuvRestoreScheduleTest, CancelWithoutARunningJobIsRefused) {
  test_support::SysLogCapture log;
  EXPECT_FALSE(queue_->Cancel());
  ASSERT_TRUE(queue_->Start());
  EXPECT_FALSE(queue_->Cancel());
  EXPECT_TRUE(queue_->Stop());
  const std::string refused =
      "error|[RestoreScheduler] Restore example.com: Job is not running, cannot be cancelled";
  EXPECT_EQ(
      QueueLines(log),
      (std::vector<std::string>{
          refused, refused, "trace|[RestoreScheduler] Restore example.com: Stop method called"}));
}

TEST_F(RuvRestoreScheduleTest, ACancelledJobEndsAndTheNextRequestRunsWithALiveToken) {
  test_support::SysLogCapture log;
  ASSERT_TRUE(queue_->RunImmediately(Request(1)));
  ASSERT_TRUE(queue_->RunImmediately(Request(2)));
  ASSERT_TRUE(queue_->Start());
  NextTick();
  ASSERT_TRUE(jobs_.AwaitStarted(1));

  EXPECT_TRUE(queue_->Cancel());
  // Checked straight after Cancel, without a wait: a true result is expected only once the job has
  // reacted to its token.
  EXPECT_TRUE(jobs_.SawCancellation(1));
  NextTick();
  ASSERT_TRUE(jobs_.AwaitStarted(2));
  std::vector<Started> started = jobs_.StartedJobs();
  EXPECT_EQ(started[1].tid, 2);
  EXPECT_FALSE(started[1].token_cancelled);
  // Released before Stop, so job 2 ends as released even if the stop request reaches it first.
  // SawCancellation(2) stays false either way.
  jobs_.Release(2);
  EXPECT_TRUE(queue_->Stop());
  EXPECT_FALSE(jobs_.SawCancellation(2));
  std::vector<std::string> lines = QueueLines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "error|[RestoreScheduler] Restore example.com: Job execution failed with exception: "
            "The operation was canceled.");
}

TEST_F(RuvRestoreScheduleTest, AJobIgnoringCancellationTimesOutAndTheNextJobGetsALiveToken) {
  test_support::SysLogCapture log;
  jobs_.Set(1, Script::kIgnoresCancellation);
  ASSERT_TRUE(queue_->RunImmediately(Request(1)));
  ASSERT_TRUE(queue_->RunImmediately(Request(2)));
  ASSERT_TRUE(queue_->Start());
  NextTick();
  ASSERT_TRUE(jobs_.AwaitStarted(1));

  const EngineClock::TimePoint asked = clock_->Now();
  // Cancel waits in virtual time, so it needs a thread of its own while this one moves the clock.
  // launch::async rules out a deferred start, for which the poll below would not report ready.
  std::future<bool> cancel = std::async(std::launch::async, [&] { return queue_->Cancel(); });
  // Moves time on in steps of one second until Cancel returns. The limit of 31 seconds leaves one
  // step beyond the 30 that Cancel is expected to wait.
  ASSERT_TRUE(clock_->RunUntil(
      [&] { return cancel.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(31), milliseconds(1000)));
  EXPECT_FALSE(cancel.get());
  EXPECT_GE(clock_->Now() - asked, std::chrono::seconds(30));
  EXPECT_TRUE(jobs_.SawCancellation(1));

  // The job whose cancellation timed out still occupies the worker. Request 2 can run only after
  // this release, and it must get a token of its own.
  jobs_.Release(1);
  NextTick();
  ASSERT_TRUE(jobs_.AwaitStarted(2));
  EXPECT_FALSE(jobs_.StartedJobs()[1].token_cancelled) << "inherited the cancelled token";
  jobs_.Release(2);
  EXPECT_TRUE(queue_->Stop());
  std::vector<std::string> lines = QueueLines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "error|[RestoreScheduler] Restore example.com: Job cancellation timed out");
}

// Request 1 fails while running and request 2 while being made. Only requests 1 and 3 are recorded
// as started, so the test waits for two starts and finds request 3 at index 1.
TEST_F(RuvRestoreScheduleTest, TheWorkerSurvivesFailingJobsAndJobsThatCannotBeMade) {
  test_support::SysLogCapture log;
  jobs_.Set(1, Script::kThrows);
  jobs_.Set(2, Script::kFactoryThrows);
  for (int32_t tid : {1, 2, 3})
    ASSERT_TRUE(queue_->RunImmediately(Request(tid)));
  ASSERT_TRUE(queue_->Start());
  NextTick();
  ASSERT_TRUE(jobs_.AwaitStarted(1));
  NextTick();  // #2 fails before it starts
  NextTick();
  ASSERT_TRUE(jobs_.AwaitStarted(2));
  EXPECT_EQ(jobs_.StartedJobs()[1].tid, 3);
  jobs_.Release(3);
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  EXPECT_TRUE(queue_->Stop());
  // A job that throws still gets a completion line after its error, but the request that had no
  // job gets the error alone. The second completion line belongs to request 3.
  EXPECT_EQ(
      QueueLines(log),
      (std::vector<std::string>{
          "error|[RestoreScheduler] Restore example.com: Job execution failed with exception: "
          "disk full",
          "debug|[RestoreScheduler] Restore example.com: Job completed, duration: 0 seconds",
          "error|[RestoreScheduler] Restore example.com: Processing loop error: no restore job "
          "for #2",
          "debug|[RestoreScheduler] Restore example.com: Job completed, duration: 0 seconds",
          "trace|[RestoreScheduler] Restore example.com: Stop method called"}));
}

TEST_F(RuvRestoreScheduleTest, StopMarksTheWaitingRequestsCancelledAtTheStopTime) {
  const std::string first = StoredRequest();
  const std::string second = StoredRequest();
  ASSERT_TRUE(queue_->RunImmediately(first));
  ASSERT_TRUE(queue_->RunImmediately(second));
  ASSERT_TRUE(queue_->Start());
  // 123 ms is short of the first tick at 500, so both requests are still waiting. It also sets the
  // stop time apart from the start time.
  clock_->Advance(milliseconds(123));
  const EngineClock::TimePoint stopped_at = clock_->Now();

  EXPECT_TRUE(queue_->Stop());
  std::map<int32_t, RestoreJobDomain> rows = StoredRows();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& [tid, row] : rows) {
    EXPECT_EQ(row.Status, BackupRestoreStatus::Cancelled) << tid;
    EXPECT_EQ(row.Duration, 0) << tid;
    // Neither stored request had a StartAt, so Stop fills in its own time. Both sides are turned
    // to local time before their ticks are compared.
    EXPECT_EQ(row.StartAt.ToLocalTime().Ticks(), LocalAt(stopped_at).Ticks()) << tid;
    EXPECT_EQ(row.Summary, "restore") << tid;
  }
  // The queue is empty: a new start runs nothing.
  ASSERT_TRUE(queue_->Start());
  NextTick();
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  EXPECT_TRUE(jobs_.StartedJobs().empty());
  EXPECT_TRUE(queue_->Stop());
}

// The first request runs after one tick while the second waits. Rows 1 and 2 are these two, as the
// catalogue is new for each test and numbers its rows from 1.
TEST_F(RuvRestoreScheduleTest, StopCancelsTheRunningJobAndKeepsAStartTimeAlreadySet) {
  const std::string running = StoredRequest();
  RestoreJobDomain started_before;
  started_before.StartAt = docdb::DateTime(2024, 5, 1, 9, 30, 0, 0, docdb::DateTimeKind::Local);
  const std::string waiting = StoredRequest(started_before);
  ASSERT_TRUE(queue_->RunImmediately(running));
  ASSERT_TRUE(queue_->RunImmediately(waiting));
  ASSERT_TRUE(queue_->Start());
  NextTick();
  ASSERT_TRUE(jobs_.AwaitStarted(1));

  EXPECT_TRUE(queue_->Stop());
  EXPECT_TRUE(jobs_.SawCancellation(1));
  std::map<int32_t, RestoreJobDomain> rows = StoredRows();
  ASSERT_EQ(rows.size(), 2u);
  // The running job's row is its own to write; the queue marks only the waiting one.
  EXPECT_EQ(rows[1].Status, BackupRestoreStatus::Pending);
  EXPECT_EQ(rows[2].Status, BackupRestoreStatus::Cancelled);
  // Stop sets the status of the waiting row but keeps its StartAt of 2024, unlike in the test
  // above where the field was unset.
  EXPECT_EQ(rows[2].StartAt.ToLocalTime().Ticks(), started_before.StartAt.Ticks());
}

TEST_F(RuvRestoreScheduleTest, AWaitingRequestWhoseRowIsGoneIsLoggedAndTheOthersAreMarked) {
  test_support::SysLogCapture log;
  // Queued first, so the failure comes before the two good requests and would show if it ended the
  // marking early. The worker is never started here: Stop marks waiting requests without it.
  ASSERT_TRUE(queue_->RunImmediately(Request(999)));
  const std::string second = StoredRequest();
  const std::string third = StoredRequest();
  ASSERT_TRUE(queue_->RunImmediately(second));
  ASSERT_TRUE(queue_->RunImmediately(third));

  EXPECT_TRUE(queue_->Stop());
  std::map<int32_t, RestoreJobDomain> rows = StoredRows();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& [tid, row] : rows)
    EXPECT_EQ(row.Status, BackupRestoreStatus::Cancelled) << tid;
  EXPECT_EQ(QueueLines(log),
            (std::vector<std::string>{
                "trace|[RestoreScheduler] Restore example.com: Stop method called",
                "error|[RestoreScheduler] Restore example.com: Failed to cancel queued restore "
                "task #999"}));
  // Nothing is left to mark at a second stop.
  test_support::SysLogCapture again;
  EXPECT_TRUE(queue_->Stop());
  // The one line is the second Stop's own "Stop method called". Request 999 is not kept for
  // another try although marking it failed.
  EXPECT_EQ(QueueLines(again).size(), 1u);
}

TEST_F(RuvRestoreScheduleTest, AStopThatCannotOpenTheCatalogueFailsAndKeepsTheRequests) {
  test_support::SysLogCapture log;
  ASSERT_TRUE(queue_->RunImmediately(StoredRequest()));
  // Without options the catalogue cannot be opened. Stop then has to return false and keep the
  // request, which the second Stop marks once the settings are loaded again.
  host::RuvGlobals::Options.reset();
  EXPECT_FALSE(queue_->Stop());
  host::RuvGlobals::Options =
      std::make_shared<host::OptionHelper>((folder_.Path() / "appsettings.json").string());
  host::RuvGlobals::Options->LoadSettings();
  EXPECT_TRUE(queue_->Stop());
  EXPECT_EQ(StoredRows().begin()->second.Status, BackupRestoreStatus::Cancelled);
  std::vector<std::string> lines = QueueLines(log);
  // One "Stop method called" line for each Stop, with the open error of the first between them at
  // index 1.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "error|[RestoreScheduler] Restore example.com: Failed to open restore database: The "
            "settings are not loaded.");
}

}  // namespace
}  // namespace restore_queue_test
