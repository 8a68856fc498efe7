/*
 * Drives the cron scheduler on a virtual clock that the tests move by hand, so hours of cron times
 * pass without real waiting. The job and the event callbacks run on the scheduler's thread and
 * write into a mutex-guarded record, which the test thread waits on before it checks anything. A
 * typical step waits until a thread sleeps in the clock, advances to its wake time and then waits
 * for the run to end. Without the first wait, time could move before there was a sleeper to wake.
 * The clock is installed globally, so each test sets it and removes it again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <date/date.h>

#include "jobs/cron_scheduler.h"
#include "jobs/engine_clock.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/scoped_time_zone.h"

namespace cron_scheduler_test {

using namespace std::chrono_literals;
using jobs::CronScheduler;
using TimePoint = CronScheduler::TimePoint;

// The year is fixed, so Utc(3, 4, 10, 0, 30) is 4 March 2024, 10:00:30.
TimePoint Utc(int month, int day, int hour, int minute, int second = 0) {
  return date::sys_days{date::year{2024} / month / day} + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// What the scheduler's thread did, for the test thread to wait on.
class Record {
 public:
  void Start(TimePoint at) {
    Add([&] { starts_.push_back(at); });
  }
  void End(const CronScheduler::RunEnded& ended) {
    Add([&] { ended_.push_back(ended); });
  }
  void Event(std::string what) {
    Add([&] { events_.push_back(std::move(what)); });
  }

  // Waits (bounded in real time) until at least `count` runs have ended.
  bool AwaitEnded(size_t count) {
    // The predicate looks at the stored count, so a run that ended before this call is noticed at
    // once and no notification can be missed.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return ended_.size() >= count; });
  }
  bool AwaitStarted(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return starts_.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can compare it while the scheduler's thread goes
  // on adding.
  std::vector<TimePoint> Starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<CronScheduler::RunEnded> Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Every write goes through here, so the change and its wake-up happen under the same mutex that
  // the waiting predicates read with.
  template <typename Change>
  void Add(Change change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TimePoint> starts_;
  std::vector<CronScheduler::RunEnded> ended_;
  std::vector<std::string> events_;
};

class CronSchedulerTest : public ::testing::Test {
 protected:
  // The clock is in place before the test body makes a scheduler. Schedulers are locals of the
  // body, so they are gone before TearDown takes the clock away.
  void SetUp() override { jobs::EngineClock::Set(clock_); }
  void TearDown() override { jobs::EngineClock::Set(nullptr); }

  // Subscribes the record to both events of the scheduler.
  void Watch(CronScheduler& scheduler) {
    scheduler.OnRunStarted([this] { record_.Event("started"); });
    scheduler.OnRunEnded([this](const CronScheduler::RunEnded& ended) {
      // The text goes in before the run itself, because AwaitEnded counts runs. Once it returns,
      // the matching "ended" event is certain to be there too.
      record_.Event("ended");
      record_.End(ended);
    });
  }
  // Lets the scheduler's next wait end and waits until that run has ended.
  bool FireNext(size_t ended_count) {
    return clock_->AwaitSleepers(1) && clock_->AdvanceToNextWake() &&
           record_.AwaitEnded(ended_count);
  }

  test_support::ScopedTimeZone zone_{"UTC"};
  // Starting at 10:00:30, just past the hour, makes 11:00 the first time due for an hourly cron.
  std::shared_ptr<jobs_test::VirtualClock> clock_ =
      std::make_shared<jobs_test::VirtualClock>(Utc(3, 4, 10, 0, 30));
  Record record_;
};

TEST_F(CronSchedulerTest, FiresAtEachCronTimeAndReportsTheNext) {
  CronScheduler scheduler([&](std::stop_token) { record_.Start(jobs::EngineClock::Now()); },
                          "0 * * * *");
  Watch(scheduler);
  EXPECT_FALSE(scheduler.IsRunning());
  // A time is known only while the scheduler is started, so the optional is empty here.
  EXPECT_FALSE(scheduler.NextRunTime());

  scheduler.Start();
  EXPECT_TRUE(scheduler.IsRunning());
  EXPECT_EQ(scheduler.NextRunTime(), Utc(3, 4, 11, 0));
  ASSERT_TRUE(FireNext(1));
  ASSERT_TRUE(FireNext(2));

  EXPECT_EQ(record_.Starts(), (std::vector<TimePoint>{Utc(3, 4, 11, 0), Utc(3, 4, 12, 0)}));
  const auto ended = record_.Ended();
  EXPECT_EQ(ended[0].next_run, Utc(3, 4, 12, 0));
  EXPECT_EQ(ended[1].next_run, Utc(3, 4, 13, 0));
  EXPECT_EQ(scheduler.NextRunTime(), Utc(3, 4, 13, 0));
  EXPECT_EQ(record_.Events(), (std::vector<std::string>{"started", "ended", "started", "ended"}));
}

// The first run lasts from 11:00 to 13:30 and misses 12:00 and 13:00. These are not made up one by
// one: a single overdue run starts at 13:30, and then the normal times resume at 14:00.
TEST_F(CronSchedulerTest, ARunLongerThanThePeriodDelaysTheNextAndMakesNoTimeUp) {
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> runs{0};
  CronScheduler scheduler(
      [&](std::stop_token) {
        // Keeps the highest number of runs seen inside the job at once. A final value of 1 proves
        // that no two runs overlapped.
        const int now_inside = ++inside;
        if (now_inside > most_inside)
          most_inside = now_inside;
        record_.Start(jobs::EngineClock::Now());
        if (runs++ == 0)
          jobs::EngineClock::WaitFor(150min);  // across the 12:00 and 13:00 times
        --inside;
      },
      "0 * * * *");
  Watch(scheduler);
  scheduler.Start();

  ASSERT_TRUE(clock_->AwaitSleepers(1));
  clock_->AdvanceToNextWake();  // 11:00: the long run starts and sleeps until 13:30
  ASSERT_TRUE(record_.AwaitStarted(1));
  ASSERT_TRUE(FireNext(2));  // its end at 13:30 starts the next run at once
  ASSERT_TRUE(FireNext(3));

  EXPECT_EQ(record_.Starts(),
            (std::vector<TimePoint>{Utc(3, 4, 11, 0), Utc(3, 4, 13, 30), Utc(3, 4, 14, 0)}));
  EXPECT_EQ(most_inside, 1);
  const auto ended = record_.Ended();
  EXPECT_EQ(ended[0].duration, 150min);
  // The missed time makes the next run due immediately, so it is reported as the moment the long
  // run ended and not as 12:00.
  EXPECT_EQ(ended[0].next_run, Utc(3, 4, 13, 30));
  EXPECT_EQ(ended[1].next_run, Utc(3, 4, 14, 0));
}

TEST_F(CronSchedulerTest, RunOnceNowRunsAtOnceThenSetCronBringsTheTimesBack) {
  CronScheduler scheduler([&](std::stop_token) { record_.Start(jobs::EngineClock::Now()); },
                          "0 3 * * *");
  Watch(scheduler);
  scheduler.Start();
  scheduler.Stop();
  scheduler.SetRunOnceNow();
  scheduler.Start();
  ASSERT_TRUE(record_.AwaitEnded(1));  // no time passes
  EXPECT_EQ(record_.Starts(), std::vector<TimePoint>{Utc(3, 4, 10, 0, 30)});
  // A single run leaves nothing scheduled after it, yet the scheduler still counts as running
  // until it is stopped.
  EXPECT_FALSE(record_.Ended()[0].next_run);
  EXPECT_TRUE(scheduler.IsRunning());
  EXPECT_FALSE(scheduler.NextRunTime());

  // Minutes go from 0 to 59, so 61 is rejected.
  EXPECT_THROW(scheduler.SetCron("61 * * * *"), host::CronFormatException);
  EXPECT_FALSE(scheduler.NextRunTime());  // the failed change left the timing alone

  scheduler.Stop();
  scheduler.SetCron("0 * * * *");
  scheduler.Start();
  EXPECT_EQ(scheduler.NextRunTime(), Utc(3, 4, 11, 0));
  ASSERT_TRUE(FireNext(2));
  EXPECT_EQ(record_.Starts().back(), Utc(3, 4, 11, 0));
}

TEST_F(CronSchedulerTest, AJobThatRestoresTheCronDuringItsRunOnceRunKeepsTheNewTimes) {
  std::atomic<int> runs{0};
  // Declared ahead of its construction so that the job can reach the scheduler through the
  // captured reference.
  std::unique_ptr<CronScheduler> scheduler;
  scheduler = std::make_unique<CronScheduler>(
      [&](std::stop_token) {
        record_.Start(jobs::EngineClock::Now());
        if (runs++ == 0) {
          // Called from inside the job, so Stop must return without waiting for the current run. A
          // waiting stop would wait for itself.
          scheduler->Stop();
          scheduler->SetCron("30 * * * *");
          scheduler->Start();
        }
      },
      "0 3 * * *");
  Watch(*scheduler);
  scheduler->SetRunOnceNow();
  scheduler->Start();
  ASSERT_TRUE(record_.AwaitEnded(1));
  EXPECT_FALSE(record_.Ended()[0].next_run);  // the run was the single run
  EXPECT_EQ(scheduler->NextRunTime(), Utc(3, 4, 10, 30));
  ASSERT_TRUE(FireNext(2));
  EXPECT_EQ(record_.Starts(), (std::vector<TimePoint>{Utc(3, 4, 10, 0, 30), Utc(3, 4, 10, 30)}));
}

TEST_F(CronSchedulerTest, StopAndWaitWithALimitIsFalseWhileTheRunGoesOn) {
  struct Case {
    const char* what;
    bool job_honours_token;
    bool stopped_in_time;
  };
  const Case cases[] = {
      {"a run that ends on its token", true, true},
      {"a run that ignores its token", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A record of its own for each case, so that the counts start from zero.
    Record record;
    std::atomic<bool> token_stopped{false};
    CronScheduler scheduler(
        [&](std::stop_token token) {
          record.Start(jobs::EngineClock::Now());
          // An empty token can never be stopped, so that job sleeps its full ten minutes whatever
          // the scheduler asks for.
          jobs::EngineClock::WaitFor(10min, c.job_honours_token ? token : std::stop_token{});
          token_stopped = token.stop_requested();
        },
        "0 * * * *");
    scheduler.OnRunEnded([&](const CronScheduler::RunEnded& ended) { record.End(ended); });
    scheduler.Start();
    ASSERT_TRUE(clock_->AwaitSleepers(1));
    clock_->AdvanceToNextWake();
    ASSERT_TRUE(record.AwaitStarted(1));
    ASSERT_TRUE(clock_->AwaitSleepers(1));  // the job waits

    auto stopped = std::async(std::launch::async, [&] { return scheduler.StopAndWait(1s); });
    if (!c.job_honours_token) {
      // With both threads asleep, advancing one second ends only the bounded stop, while the job
      // still has most of its ten minutes left. The job that honours its token needs no time to
      // pass.
      ASSERT_TRUE(clock_->AwaitSleepers(2));  // the job and the bounded stop
      clock_->Advance(1s);
    }
    EXPECT_EQ(stopped.get(), c.stopped_in_time);
    EXPECT_FALSE(scheduler.IsRunning());

    clock_->AdvanceToNextWake();  // the ignoring job's own end
    // Without a limit this returns only when the run is over, so the bounded call after it finds
    // nothing left to wait for.
    scheduler.StopAndWait();
    EXPECT_TRUE(scheduler.StopAndWait(1s));
    ASSERT_TRUE(record.AwaitEnded(1));
    EXPECT_TRUE(token_stopped);
    EXPECT_FALSE(record.Ended()[0].next_run);  // stopped: nothing is due

    clock_->Advance(3h);  // cron times pass while stopped
    EXPECT_FALSE(scheduler.NextRunTime());
    EXPECT_EQ(record.Starts().size(), 1u);
  }
}

TEST_F(CronSchedulerTest, RunEndedCarriesTheErrorAndTheDuration) {
  std::atomic<int> runs{0};
  CronScheduler scheduler(
      [&](std::stop_token) {
        record_.Event("job");
        if (runs++ == 0) {
          jobs::EngineClock::WaitFor(90s);
          throw std::runtime_error("disk gone");
        }
      },
      "0 * * * *");
  Watch(scheduler);
  scheduler.Start();
  ASSERT_TRUE(clock_->AwaitSleepers(1));
  clock_->AdvanceToNextWake();
  // The sleeper here is the job and not the scheduler. Waking it at 11:01:30 makes it throw, and
  // that run must still be reported as ended.
  ASSERT_TRUE(FireNext(1));  // the job's 90 s
  ASSERT_TRUE(FireNext(2));  // 12:00, the schedule went on after the failure

  const auto ended = record_.Ended();
  ASSERT_TRUE(ended[0].error);
  try {
    // The error arrives as an exception pointer, so it has to be rethrown before its type and text
    // can be checked.
    std::rethrow_exception(ended[0].error);
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "disk gone");
  }
  EXPECT_EQ(ended[0].duration, 90s);
  EXPECT_EQ(ended[0].next_run, Utc(3, 4, 12, 0));
  EXPECT_FALSE(ended[1].error);
  // No virtual time passes during the second run, so its duration is exactly zero.
  EXPECT_EQ(ended[1].duration, 0ms);
  EXPECT_EQ(record_.Events(),
            (std::vector<std::string>{"started", "job", "ended", "started", "job", "ended"}));
}

}  // namespace cron_scheduler_test
