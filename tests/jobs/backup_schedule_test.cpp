/*
 * Drives jobs::RuvBackupSchedule through its public calls on a virtual clock and checks what it
 * logs, which runs it starts and which next run time it stores. A fixture installs the clock and a
 * log-collecting sink, and a scripted backup stands in for the real work and records each run. The
 * schedule works on threads of its own, so a test first waits for a sleeper, a run or a log line,
 * then moves the clock, then waits for the effect. Moving time before the worker sleeps on it
 * would make the outcome depend on thread timing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <date/date.h>
#include <spdlog/sinks/base_sink.h>

#include "catalogue/ruv_key_val_storage.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/date_time.h"
#include "host/logging.h"
#include "jobs/engine_clock.h"
#include "jobs/ruv_backup_schedule.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/scoped_time_zone.h"

namespace backup_schedule_test {

using namespace std::chrono_literals;
using jobs::RuvBackupSchedule;
using TimePoint = std::chrono::system_clock::time_point;

constexpr const char* kDomain = "a.example.com";
// Goes before the text of the schedule's own log lines and has to agree with kDomain. The
// empty-domain test spells its prefix out, because there the domain part is blank.
constexpr const char* kPrefix = "[BackupScheduler] Backup a.example.com: ";

// Builds a time in March 2024, so Utc(4, 10, 0, 30) is 2024-03-04 10:00:30. The 4th is a Monday,
// which the weekly cron case relies on.
TimePoint Utc(int day, int hour, int minute, int second = 0) {
  return date::sys_days{date::year{2024} / 3 / day} + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// The cast brings the system clock's resolution to that of host::DateTime, so that an expected
// time compares equal to the stored entry.
host::DateTime Local(TimePoint instant) {
  return host::DateTime::FromInstant(std::chrono::time_point_cast<host::DateTime::Ticks>(instant),
                                     host::LocalTimeZone());
}

// Reads the next run time stored for the test domain. SetUp resets this entry, so a value left by
// an earlier test can't satisfy a check.
host::DateTime NextRunEntry() {
  return host::RuvGlobalsCatalogue::KeyValStorage().Get<host::DateTime>(
      catalogue::RuvVariables::NextBackupTimes, kDomain);
}

// Every "SysLogger" line as "level|message", which the test can wait for.
class LogWatch : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogWatch() = default;
  // Needs self_ to be set already, since shared_from_this() locks that weak pointer. The old level
  // is saved before the logger is lowered to trace, which the checks on trace and debug lines
  // depend on.
  void Attach() {
    logger_ = host::GetLogger("SysLogger");
    level_ = logger_->level();
    set_pattern("%l|%v");
    logger_->sinks().push_back(shared_from_this());
    logger_->set_level(spdlog::level::trace);
  }
  void Detach() {
    std::erase(logger_->sinks(), shared_from_this());
    logger_->set_level(level_);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }
  bool Has(const std::string& line) {
    std::lock_guard lock(lines_mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  size_t Count(const std::string& line) {
    std::lock_guard lock(lines_mutex_);
    return std::count(lines_.begin(), lines_.end(), line);
  }
  // Also succeeds at once for a line written earlier, so a test should wait for a text that can't
  // have appeared before. The 30 s are real time, not virtual, and are used up only when the line
  // fails to come; the result is then false.
  bool AwaitLine(const std::string& line) {
    std::unique_lock lock(lines_mutex_);
    return written_.wait_for(
        lock, 30s, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  bool AwaitPrefix(const std::string& prefix) {
    std::unique_lock lock(lines_mutex_);
    return written_.wait_for(lock, 30s, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
    });
  }
  std::shared_ptr<LogWatch> shared_from_this() { return self_.lock(); }
  // Set by the fixture after construction. It is weak because an owning pointer to itself would
  // keep the sink alive for good.
  std::weak_ptr<LogWatch> self_;

 protected:
  // The base sink calls this with its own mutex held, which covers the formatter. The lines have a
  // second mutex, shared with the waiting test thread.
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t text;
    formatter_->format(message, text);
    std::string line(text.data(), text.size());
    // The formatter ends each message with the platform's line break, which would defeat
    // comparison with whole lines.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    std::lock_guard lock(lines_mutex_);
    lines_.push_back(std::move(line));
    written_.notify_all();
  }
  void flush_() override {}

 private:
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_ = spdlog::level::info;
  std::mutex lines_mutex_;
  std::condition_variable written_;
  std::vector<std::string> lines_;
};

// A backup that does what each run's step of the plan says.
class FakeBackup {
 public:
  enum class Step { Return, Throw, Take90s, BlockOnToken, BlockIgnoringToken };
  // What a run was given and the virtual time at which it began. The kept token lets a test ask
  // later whether that run was told to stop.
  struct Run {
    std::string domain;
    TimePoint start;
    std::stop_token token;
  };

  explicit FakeBackup(std::vector<Step> plan = {}) : plan_(std::move(plan)) {}

  // The callable holds a bare pointer to this object, so the tests declare the backup before the
  // schedule and it is destroyed after it.
  RuvBackupSchedule::BackupRunner Runner() {
    return [this](const std::string& domain, std::stop_token token) { Execute(domain, token); };
  }
  // The count is a total since construction, not a number of further runs. A run counts as soon as
  // it has begun, even while it is still blocked.
  bool AwaitRuns(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return runs_.size() >= count; });
  }
  bool AwaitEnded(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return ended_ >= count; });
  }
  // Lets the blocked runs end.
  void Release() {
    // The flag stays set, so later blocking steps pass straight through as well.
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<Run> Runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  void Execute(const std::string& domain, std::stop_token token) {
    Step step = Step::Return;
    {
      std::unique_lock lock(mutex_);
      // The number of runs recorded so far is this run's index in the plan, so it must be read
      // before the push. With the plan {Throw, Take90s}, the third run finds size 2, is past the
      // end and simply returns.
      if (runs_.size() < plan_.size())
        step = plan_[runs_.size()];
      runs_.push_back({domain, jobs::EngineClock::Now(), token});
      changed_.notify_all();
    }
    // Counts the end of a run on return and on exception alike. Its destructor locks mutex_, so no
    // lock may still be held when it runs; the blocking steps therefore keep theirs inside their
    // own case braces.
    struct Ended {
      FakeBackup& backup;
      ~Ended() {
        std::lock_guard lock(backup.mutex_);
        ++backup.ended_;
        backup.changed_.notify_all();
      }
    } ended{*this};
    switch (step) {
      case Step::Return:
        return;
      case Step::Throw:
        throw std::runtime_error("storage unreachable");
      case Step::Take90s:
        // Sleeps on the virtual clock, so the run ends only when the test moves time 90 s on.
        jobs::EngineClock::WaitFor(90s);
        return;
      case Step::BlockOnToken: {
        std::unique_lock lock(mutex_);
        // Ends on a stop request or on Release(), whichever is first. Waiting with a token is why
        // changed_ is a condition_variable_any.
        changed_.wait(lock, token, [&] { return released_; });
        return;
      }
      case Step::BlockIgnoringToken: {
        std::unique_lock lock(mutex_);
        // Leaves the token out of the wait, so a stop request has no effect and only Release()
        // ends the run.
        changed_.wait(lock, [&] { return released_; });
        return;
      }
    }
  }

  std::vector<Step> plan_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Run> runs_;
  size_t ended_ = 0;
  bool released_ = false;
};

// Sets up clock, log sink and stored entry for each test. Schedules are locals of the test bodies,
// so they are built after SetUp and destroyed before TearDown takes the clock and the sink away.
class RuvBackupScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jobs::EngineClock::Set(clock_);
    log_->self_ = log_;
    log_->Attach();
    host::RuvGlobalsCatalogue::KeyValStorage().Set(catalogue::RuvVariables::NextBackupTimes,
                                                   kDomain, host::DateTime{});
  }
  void TearDown() override {
    log_->Detach();
    jobs::EngineClock::Set(nullptr);
  }

  static jobs::ScheduleParameter Parameter(std::string cron, std::string domain = kDomain) {
    jobs::ScheduleParameter parameter;
    parameter.SetDomain(domain);
    parameter.Parameters = std::move(cron);
    return parameter;
  }
  // The schedule's worker is waiting for `at`; lets that time come and waits for the run.
  void RunAt(TimePoint at, FakeBackup& backup, size_t runs) {
    ASSERT_TRUE(clock_->AwaitSleepers(1));
    clock_->SetNow(at);
    ASSERT_TRUE(backup.AwaitRuns(runs));
  }
  // Calls `call` on another thread and moves virtual time on until it has answered; only for
  // calls whose one wait on the clock is their poll.
  template <typename Call>
  bool Drive(Call call) {
    auto answer = std::async(std::launch::async, call);
    EXPECT_TRUE(
        clock_->RunUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 40s));
    return answer.get();
  }
  static std::string Line(const char* level, const std::string& text) {
    return std::string(level) + "|" + kPrefix + text;
  }

  // Cron texts and logged times are local, while the expected values are built with Utc(). A zone
  // of UTC makes the two agree.
  test_support::ScopedTimeZone zone_{"UTC"};
  // Starts 30 seconds past a full hour, so the 10:00 time is already gone and the next hourly run
  // is at 11:00.
  std::shared_ptr<jobs_test::VirtualClock> clock_ =
      std::make_shared<jobs_test::VirtualClock>(Utc(4, 10, 0, 30));
  std::shared_ptr<LogWatch> log_ = std::make_shared<LogWatch>();
};

TEST_F(RuvBackupScheduleTest, StartKeepsIntervalsFromAnHourToAWeekAndElseRunsHourly) {
  struct Case {
    const char* cron;
    const char* warned_minutes;  // null: accepted
    const char* in_force;
    TimePoint first_run;
  };
  // Measured from Monday 10:00:30. The weekly text has missed 03:00 that day and so first runs on
  // the 11th. Half-hourly gives an interval of 30 minutes, below the hour, and is replaced; texts
  // with no usable interval are reported as 0 minutes and replaced likewise.
  const Case cases[] = {
      {"0 * * * *", nullptr, "0 * * * *", Utc(4, 11, 0)},
      {"0 */2 * * *", nullptr, "0 */2 * * *", Utc(4, 12, 0)},
      {"0 0 * * *", nullptr, "0 0 * * *", Utc(5, 0, 0)},
      {"*/30 * * * *", "30", "0 * * * *", Utc(4, 11, 0)},
      // A weekly run is measured to its successor a week on: the longest interval accepted.
      {"0 3 * * 1", nullptr, "0 3 * * 1", Utc(11, 3, 0)},
      {"0 3 1 * *", "0", "0 * * * *", Utc(4, 11, 0)},  // monthly: no run within 7 days
      {"", "0", "0 * * * *", Utc(4, 11, 0)},
      {"every night", "0", "0 * * * *", Utc(4, 11, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cron);
    // The case before has moved time to its first run, up to a week ahead, so each case goes back
    // to the common start.
    clock_->SetNow(Utc(4, 10, 0, 30));
    // The log is shared by all cases, so only the lines after this index belong to the current
    // one.
    const size_t before = log_->Lines().size();
    FakeBackup backup;
    RuvBackupSchedule schedule(Parameter(c.cron), backup.Runner());
    ASSERT_TRUE(schedule.Start());

    std::vector<std::string> expected = {Line("info", "Starting backup scheduler")};
    if (c.warned_minutes)
      expected.push_back(Line("warning", std::string("Invalid backup interval (") +
                                             c.warned_minutes +
                                             " minutes) specified, reset to once per hour"));
    expected.push_back(
        Line("debug", std::string("Scheduler started with cron '") + c.in_force + "', next run: " +
                          date::format("%F %T", date::floor<std::chrono::seconds>(c.first_run))));
    expected.push_back(Line("info", "Backup scheduler started successfully"));
    const std::vector<std::string> lines = log_->Lines();
    // Compares the whole sequence, so an extra or reordered line fails too. It is done before time
    // moves, while no run can have added lines of its own.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), expected);
    EXPECT_EQ(NextRunEntry(), Local(c.first_run));

    ASSERT_TRUE(clock_->AwaitSleepers(1));
    clock_->AdvanceToNextWake();
    ASSERT_TRUE(backup.AwaitRuns(1));
    EXPECT_EQ(backup.Runs()[0].start, c.first_run);
    EXPECT_EQ(backup.Runs()[0].domain, kDomain);
  }
}

TEST_F(RuvBackupScheduleTest, AnEmptyDomainFailsStartAndTheCommandsOfAStoppedScheduleFail) {
  FakeBackup backup;
  RuvBackupSchedule schedule(Parameter("0 * * * *", ""), backup.Runner());
  EXPECT_FALSE(schedule.Start());
  // Each command answers false but reports differently: an ignored immediate run is only a debug
  // line, while a refused interval change or cancel is an error.
  EXPECT_FALSE(schedule.RunImmediately(""));
  EXPECT_FALSE(schedule.SetScheduling("0 * * * *"));
  EXPECT_FALSE(schedule.Cancel());
  const std::string prefix = "[BackupScheduler] Backup : ";
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{
                               "info|" + prefix + "Starting backup scheduler",
                               "error|[BackupScheduler] Missing job parameters",
                               "trace|" + prefix + "RunImmediately method called",
                               "debug|" + prefix + "Scheduler is not running, ignoring request",
                               "trace|" + prefix + "SetScheduling method called",
                               "error|" + prefix + "Scheduler is not running, ignoring request",
                               "error|" + prefix + "Job is not running, cannot be cancelled",
                           }));
}

TEST_F(RuvBackupScheduleTest, RunsAreLoggedAndAFailedRunLeavesTheScheduleGoing) {
  FakeBackup backup({FakeBackup::Step::Throw, FakeBackup::Step::Take90s});
  RuvBackupSchedule schedule(Parameter("0 * * * *"), backup.Runner());
  ASSERT_TRUE(schedule.Start());
  RunAt(Utc(4, 11, 0), backup, 1);
  // Waiting for this line shows that the worker got past the exception and worked out its next
  // time before the clock moves again.
  ASSERT_TRUE(log_->AwaitLine(Line("info", "Next scheduled run: 2024-03-04 12:00:00")));
  RunAt(Utc(4, 12, 0), backup, 2);
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  // Goes from 12:00:00 to 12:01:30, which gives the duration of 90.0 seconds checked below and
  // leaves 13:00 as the next time.
  clock_->AdvanceToNextWake();  // the 90 s of the second run
  ASSERT_TRUE(log_->AwaitLine(Line("info", "Next scheduled run: 2024-03-04 13:00:00")));

  EXPECT_TRUE(log_->Has(Line("trace", "Job started")));
  EXPECT_TRUE(log_->Has(Line("trace", "Job completed successfully, duration: 90.0 seconds")));
  const std::vector<std::string> lines = log_->Lines();
  const std::string failed = Line("error", "Job failed with exception: ");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.starts_with(failed) &&
                                   line.find("storage unreachable") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(NextRunEntry(), Local(Utc(4, 13, 0)));
  EXPECT_FALSE(backup.Runs()[0].token.stop_requested());
}

TEST_F(RuvBackupScheduleTest, RunImmediatelyRunsOnceAndTheCronTextComesBack) {
  FakeBackup backup({FakeBackup::Step::BlockOnToken});
  RuvBackupSchedule schedule(Parameter("0 */2 * * *"), backup.Runner());
  ASSERT_TRUE(schedule.Start());
  ASSERT_TRUE(schedule.RunImmediately(""));
  ASSERT_TRUE(backup.AwaitRuns(1));
  EXPECT_EQ(backup.Runs()[0].start, Utc(4, 10, 0, 30));

  // The first run is still blocked, so a second request is turned down instead of being queued.
  EXPECT_FALSE(schedule.RunImmediately(""));
  EXPECT_TRUE(log_->Has(Line("debug", "Job is already running, ignoring request")));

  // Time has to move before the release, since the duration is taken when the run ends: from
  // 10:00:30 to 10:20:00 is 1170 seconds.
  clock_->SetNow(Utc(4, 10, 20));
  backup.Release();
  ASSERT_TRUE(backup.AwaitEnded(1));
  ASSERT_TRUE(
      log_->AwaitLine(Line("trace", "Job completed successfully, duration: 1170.0 seconds")));
  EXPECT_EQ(NextRunEntry(), Local(Utc(4, 12, 0)));
  // An immediate run leaves the stored 12:00 as it was and doesn't announce a next run, unlike a
  // run started by the cron text.
  EXPECT_EQ(log_->Count(Line("info", "Next scheduled run: 2024-03-04 12:00:00")), 0u);

  ASSERT_TRUE(clock_->AwaitSleepers(1));
  clock_->AdvanceToNextWake();
  ASSERT_TRUE(backup.AwaitRuns(2));
  EXPECT_EQ(backup.Runs()[1].start, Utc(4, 12, 0));  // the two-hourly text, not hourly
}

TEST_F(RuvBackupScheduleTest, TwoIntervalChangesDuringARunApplyTheLastAfterTheRun) {
  FakeBackup backup({FakeBackup::Step::BlockOnToken});
  RuvBackupSchedule schedule(Parameter("0 * * * *"), backup.Runner());
  ASSERT_TRUE(schedule.Start());
  RunAt(Utc(4, 11, 0), backup, 1);

  // Both calls answer true although the run is still going; the answer means accepted, not
  // applied.
  EXPECT_TRUE(schedule.SetScheduling("15 * * * *"));
  EXPECT_TRUE(schedule.SetScheduling("45 * * * *"));
  ASSERT_TRUE(log_->AwaitLine(
      Line("debug", "Waiting for current job to complete before updating scheduler")));
  EXPECT_FALSE(log_->Has(Line("info", "Scheduler configuration updated successfully")));

  backup.Release();
  ASSERT_TRUE(log_->AwaitLine(Line("info", "Next scheduled run: 2024-03-04 12:00:00")));
  // The timer's retry and the worker's 12:00 sleep; the retry comes first.
  ASSERT_TRUE(clock_->AwaitSleepers(2));
  // One second on, the retry finds the run over and applies the change. The entry then goes from
  // 12:00 to 11:45, where the first request would have given 11:15, and the single log line shows
  // that the two requests became one update.
  clock_->SetNow(Utc(4, 11, 0, 1));
  ASSERT_TRUE(log_->AwaitLine(Line("info", "Scheduler configuration updated successfully")));
  EXPECT_EQ(log_->Count(Line("info", "Scheduler configuration updated successfully")), 1u);
  EXPECT_EQ(NextRunEntry(), Local(Utc(4, 11, 45)));

  // The worker has to give up its 12:00 sleep and take up the new one first, so the test waits for
  // that exact wake time and not for a number of sleepers.
  ASSERT_TRUE(clock_->AwaitWakeAt(Utc(4, 11, 45)));
  clock_->SetNow(Utc(4, 11, 45));
  ASSERT_TRUE(backup.AwaitRuns(2));
  ASSERT_TRUE(log_->AwaitLine(Line("info", "Next scheduled run: 2024-03-04 12:45:00")));
}

TEST_F(RuvBackupScheduleTest, AnUnreadableIntervalChangeKeepsTheOldTimes) {
  FakeBackup backup;
  RuvBackupSchedule schedule(Parameter("0 * * * *"), backup.Runner());
  ASSERT_TRUE(schedule.Start());
  // Minute 61 is out of range for cron, yet the call answers true: the text is read later, and the
  // failure shows only in the log.
  EXPECT_TRUE(schedule.SetScheduling("61 * * * *"));
  ASSERT_TRUE(log_->AwaitPrefix(Line("error", "Exception during scheduler update: ")));
  EXPECT_EQ(NextRunEntry(), Local(Utc(4, 11, 0)));
  RunAt(Utc(4, 11, 0), backup, 1);  // still armed on the old text
}

TEST_F(RuvBackupScheduleTest, CancelWithoutARunIsFalse) {
  FakeBackup backup;
  RuvBackupSchedule schedule(Parameter("0 * * * *"), backup.Runner());
  ASSERT_TRUE(schedule.Start());
  EXPECT_FALSE(schedule.Cancel());
  EXPECT_TRUE(log_->Has(Line("error", "Job is not running, cannot be cancelled")));
}

TEST_F(RuvBackupScheduleTest, StopDuringARunCancelsItAndLaterTimesStartNothing) {
  FakeBackup backup({FakeBackup::Step::BlockOnToken});
  RuvBackupSchedule schedule(Parameter("0 * * * *"), backup.Runner());
  ASSERT_TRUE(schedule.Start());
  RunAt(Utc(4, 11, 0), backup, 1);

  // Stop() waits for the run to end and polls the virtual clock meanwhile, so it needs a thread of
  // its own while the test moves time.
  auto stopped = std::async(std::launch::async, [&] { return schedule.Stop(); });
  // Once the run's end has been reported, the stop's cancel poll needs one step; the time moved
  // stays below the stop's own 30 s bound for the cron schedule, which ends on the run's end.
  ASSERT_TRUE(backup.AwaitEnded(1));
  ASSERT_TRUE(log_->AwaitLine(Line("trace", "Job completed successfully, duration: 0.0 seconds")));
  clock_->RunUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }, 20s);
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(backup.Runs()[0].token.stop_requested());
  EXPECT_TRUE(log_->Has(Line("info", "Backup scheduler stopped successfully")));
  EXPECT_FALSE(schedule.RunImmediately(""));

  clock_->SetNow(Utc(4, 14, 0));  // three cron times pass
  // No thread is left waiting on the clock, so passing 12:00, 13:00 and 14:00 has nothing to wake.
  EXPECT_EQ(clock_->Sleepers(), 0);
  EXPECT_EQ(backup.Runs().size(), 1u);
}

TEST_F(RuvBackupScheduleTest, ACancelThatTimesOutLeavesTheNextRunALiveToken) {
  FakeBackup backup({FakeBackup::Step::BlockIgnoringToken});
  RuvBackupSchedule schedule(Parameter("0 * * * *"), backup.Runner());
  ASSERT_TRUE(schedule.Start());
  RunAt(Utc(4, 11, 0), backup, 1);

  // The run ignores its token, so the cancel polls until its own limit and answers false. The stop
  // request remains set on that run's token.
  EXPECT_FALSE(Drive([&] { return schedule.Cancel(); }));
  EXPECT_TRUE(log_->Has(Line("error", "Job cancellation timed out")));
  EXPECT_TRUE(backup.Runs()[0].token.stop_requested());

  backup.Release();
  ASSERT_TRUE(backup.AwaitEnded(1));
  ASSERT_TRUE(log_->AwaitLine(Line("info", "Next scheduled run: 2024-03-04 12:00:00")));
  RunAt(Utc(4, 12, 0), backup, 2);
  // The second run must get a new token; sharing the first one would have it start already
  // cancelled.
  EXPECT_FALSE(backup.Runs()[1].token.stop_requested());
}

TEST_F(RuvBackupScheduleTest, CancellingARunThatOverranItsNextTimeStartsNoNewRun) {
  FakeBackup backup({FakeBackup::Step::BlockOnToken});
  RuvBackupSchedule schedule(Parameter("0 * * * *"), backup.Runner());
  ASSERT_TRUE(schedule.Start());
  RunAt(Utc(4, 11, 0), backup, 1);
  // Set directly and not through RunAt, because the worker is busy in the run and not asleep on
  // the clock.
  clock_->SetNow(Utc(4, 12, 30));  // the 12:00 time passes during the run

  auto cancelled = std::async(std::launch::async, [&] { return schedule.Cancel(); });
  // The run ends on its token; once its end is reported the cancel's poll needs one step.
  ASSERT_TRUE(backup.AwaitEnded(1));
  // The next time is counted from 12:30, when the run ends, so the missed 12:00 is dropped and not
  // made up for.
  ASSERT_TRUE(log_->AwaitLine(Line("info", "Next scheduled run: 2024-03-04 13:00:00")));
  clock_->RunUntil([&] { return cancelled.wait_for(0s) == std::future_status::ready; }, 20s);
  EXPECT_TRUE(cancelled.get());
  EXPECT_FALSE(log_->Has(Line("error", "Job cancellation timed out")));
  EXPECT_TRUE(backup.Runs()[0].token.stop_requested());
  ASSERT_TRUE(clock_->AwaitSleepers(1));  // the worker, waiting for 13:00
  // Checked only once the worker sleeps again, since a catch-up run would have begun before that.
  EXPECT_EQ(backup.Runs().size(), 1u);
  EXPECT_EQ(NextRunEntry(), Local(Utc(4, 13, 0)));
}

}  // namespace backup_schedule_test
