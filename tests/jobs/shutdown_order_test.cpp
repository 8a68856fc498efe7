// The engine's end on virtual time: a stop request stops every part in its order and releases
// the local index; a part that ends or fails to start by itself still gets the whole shut-down
// before its error goes on; a schedule or handler that ignores cancellation fails its step only,
// keeps the local index open, and the whole shut-down stays within its one budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/db_domains.h"
#include "globals/ruv_globals_catalogue.h"
#include "tests/jobs/schedule_manager_fixture.h"

namespace {

using jobs::RuvMethod;
using jobs::RuvScheduleManager;
using manager_test::LogWatch;
using manager_test::ManagerHarness;
using manager_test::Script;
using namespace std::chrono_literals;

class EngineShutdownTest : public ::testing::Test {
 protected:
  // One active domain, whose two schedules have started, and the local index open.
  static void StartWithDomain(ManagerHarness& harness, LogWatch& log) {
    catalogue::DBDomains domains(harness.Root().string(), ManagerHarness::kPassword);
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    catalogue::DomainInfo info;
    info.SetDomain("a.test");
    info.BakCrontab = "0 1 * * *";
    ASSERT_GT(domains.InsertDomain(info), 0);
    domains.CloseDB();
    harness.Start();
    ASSERT_TRUE(log.WaitFor("Restore a.test schedule started")) << log.Text();
    ASSERT_TRUE(log.WaitFor("Backup a.test schedule started")) << log.Text();
    ASSERT_TRUE(host::RuvGlobalsCatalogue::InitLocalFileDB());
  }
  // The events of the four steps come in this order: the schedules, the clean-up scheduler, the
  // web server.
  static void ExpectStepOrder(ManagerHarness& harness) {
    const int backup = harness.Events().Position("Stop Backup a.test #1");
    const int restore = harness.Events().Position("Stop Restore a.test #2");
    const int cleanup = harness.Events().Position("Cleanup Stop");
    const int web = harness.Events().Position("Web Stop");
    EXPECT_GE(backup, 0);
    EXPECT_GE(restore, 0);
    EXPECT_LT(backup, cleanup);
    EXPECT_LT(restore, cleanup);
    EXPECT_LT(cleanup, web);
  }
  // Waits until the engine waits on the virtual clock (besides the report schedule's timer),
  // then moves the clock by `by`.
  static void AdvanceWhileWaiting(ManagerHarness& harness, std::chrono::milliseconds by) {
    ASSERT_TRUE(harness.Clock().AwaitSleepers(2));
    harness.Clock().Advance(by);
  }
};

TEST_F(EngineShutdownTest, AStopRequestStopsEveryPartInOrderAndReleasesTheLocalIndex) {
  LogWatch log;
  ManagerHarness harness;
  StartWithDomain(harness, log);
  harness.RequestStop();
  ASSERT_TRUE(harness.WaitForEnd());
  EXPECT_EQ(harness.ErrorMessage(), "");
  ExpectStepOrder(harness);
  EXPECT_TRUE(harness.Events().Has("Destroy Backup a.test #1"));
  EXPECT_TRUE(log.HasLine("info|All Backup & Restore schedules have been STOPPED"));
  EXPECT_FALSE(log.Has("unexpectedly"));
  EXPECT_FALSE(log.Has("Failed to stop"));
  EXPECT_EQ(host::RuvGlobalsCatalogue::LocalFileDB, nullptr);
  EXPECT_EQ(harness.Clock().Sleepers(), 0) << "the report schedule's timer is gone too";
}

TEST_F(EngineShutdownTest, APartThatEndsByItselfGetsTheWholeShutDownThenFails) {
  struct Case {
    const char* what;
    bool web;  // else the clean-up scheduler
    std::exception_ptr error;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"clean-up ends", false, nullptr, "Data cleanup scheduler stopped unexpectedly."},
      {"clean-up fails", false, std::make_exception_ptr(std::runtime_error("lease lost")),
       "lease lost"},
      {"web server fails", true,
       std::make_exception_ptr(std::runtime_error("Web server stopped unexpectedly.")),
       "Web server stopped unexpectedly."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogWatch log;
    ManagerHarness harness;
    StartWithDomain(harness, log);
    (c.web ? harness.Web() : harness.Cleanup()).End(c.error);
    ASSERT_TRUE(harness.WaitForEnd());
    EXPECT_EQ(harness.ErrorMessage(), c.expected);
    ExpectStepOrder(harness);
    EXPECT_EQ(host::RuvGlobalsCatalogue::LocalFileDB, nullptr);
  }
}

TEST_F(EngineShutdownTest, APartThatCannotStartEndsTheRunAfterStoppingWhatStarted) {
  struct Case {
    const char* what;
    bool cleanup_refuses;
    bool web_throws;
    std::string expected;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"clean-up refuses",
       true,
       false,
       "Failed to start enhanced data cleanup scheduler.",
       {"Cleanup Start"}},
      {"web server throws",
       false,
       true,
       "port in use",
       {"Cleanup Start", "Web Start", "Cleanup Stop", "Web Stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogWatch log;
    ManagerHarness harness;
    harness.Cleanup().start = !c.cleanup_refuses;
    harness.Web().start_throws = c.web_throws;
    harness.Start();
    ASSERT_TRUE(harness.WaitForEnd());
    EXPECT_EQ(harness.ErrorMessage(), c.expected);
    EXPECT_EQ(harness.Events().Events(), c.events);
    EXPECT_FALSE(log.Has("RarOzurid service started")) << "no loop ran";
  }
}

TEST_F(EngineShutdownTest, AScheduleThatIgnoresItsStopFailsOnlyTheFirstStep) {
  LogWatch log;
  ManagerHarness harness;
  Script hangs;
  hangs.hang_stop = true;
  harness.Schedules().SetScript("Backup a.test", hangs);
  StartWithDomain(harness, log);
  harness.RequestStop();
  ASSERT_TRUE(harness.Events().WaitFor("Stop Backup a.test #1"));
  AdvanceWhileWaiting(harness, RuvScheduleManager::kStopLimit);
  ASSERT_TRUE(harness.WaitForEnd());

  EXPECT_EQ(harness.ErrorMessage(),
            "Failed to stop all RarOzurid background tasks. (Failed to stop backup and restore "
            "schedules.)");
  EXPECT_TRUE(log.Has("error|Failed to stop backup and restore schedules "));
  EXPECT_TRUE(
      log.HasLine("error|Shared database remains open because one or more background "
                  "tasks failed to stop."));
  EXPECT_FALSE(log.Has("Failed to stop email notification schedule"));
  EXPECT_FALSE(log.Has("Failed to stop data cleanup schedule"));
  EXPECT_FALSE(log.Has("Failed to stop web server"));
  EXPECT_LT(harness.Events().Position("Stop Backup a.test #1"),
            harness.Events().Position("Cleanup Stop"));
  EXPECT_LT(harness.Events().Position("Cleanup Stop"), harness.Events().Position("Web Stop"));
  EXPECT_TRUE(harness.Events().Has("Destroy Restore a.test #2"));
  EXPECT_FALSE(harness.Events().Has("Destroy Backup a.test #1")) << "it stays referenced";
  ASSERT_NE(host::RuvGlobalsCatalogue::LocalFileDB, nullptr);
  EXPECT_TRUE(host::RuvGlobalsCatalogue::LocalFileDB->IsOpened());
  EXPECT_LE(harness.SinceStop(), RuvScheduleManager::kShutdownBudget);

  // The schedule gives up at last; the stop left running finishes its lines.
  harness.Schedules().Release();
  EXPECT_TRUE(log.WaitFor("error|Failed to stop schedule: Backup a.test."));
}

TEST_F(EngineShutdownTest, ACleanupSchedulerThatDoesNotStopFailsItsStepAndTheWebServerStillStops) {
  LogWatch log;
  ManagerHarness harness;
  harness.Cleanup().stop = false;
  StartWithDomain(harness, log);
  harness.RequestStop();
  ASSERT_TRUE(harness.WaitForEnd());
  EXPECT_EQ(harness.ErrorMessage(),
            "Failed to stop all RarOzurid background tasks. (Failed to stop data cleanup "
            "schedule.)");
  EXPECT_TRUE(
      log.HasLine("error|Failed to stop data cleanup schedule jobs::TimeoutError: Data "
                  "cleanup schedule did not stop within the time limit."))
      << log.Text();
  ExpectStepOrder(harness);
  ASSERT_NE(host::RuvGlobalsCatalogue::LocalFileDB, nullptr);
  EXPECT_TRUE(host::RuvGlobalsCatalogue::LocalFileDB->IsOpened());
}

TEST_F(EngineShutdownTest, AHandlerThatNeverReturnsAndAStuckStopShareOneBudget) {
  LogWatch log;
  ManagerHarness harness;
  Script hangs;
  hangs.hang_stop = true;
  hangs.hang_cancel = true;
  harness.Schedules().SetScript("Backup a.test", hangs);
  StartWithDomain(harness, log);
  ManagerHarness::Push(RuvMethod::BackupCancel, "a.test");
  ASSERT_TRUE(harness.Events().WaitFor("Cancel Backup a.test #1"));
  harness.RequestStop();
  // The loop is stuck in its handler: the wait for it takes its 30 s.
  AdvanceWhileWaiting(harness, RuvScheduleManager::kStopLimit);
  ASSERT_TRUE(log.WaitFor("error|Failed to stop job processor "));
  // The schedules' stop gets what is left of the budget, not another 30 s.
  ASSERT_TRUE(harness.Events().WaitFor("Stop Backup a.test #1"));
  AdvanceWhileWaiting(harness,
                      RuvScheduleManager::kShutdownBudget - RuvScheduleManager::kStopLimit);
  ASSERT_TRUE(harness.WaitForEnd());

  EXPECT_TRUE(harness.ErrorMessage().starts_with(
      "Failed to stop all RarOzurid background tasks. (Failed to stop job processor.) (Failed to "
      "stop backup and restore schedules.)"))
      << harness.ErrorMessage();
  EXPECT_LE(harness.SinceStop(), RuvScheduleManager::kShutdownBudget);
  ASSERT_NE(host::RuvGlobalsCatalogue::LocalFileDB, nullptr);
  // With the budget spent the last steps are not waited for, but they are run.
  EXPECT_TRUE(harness.Events().WaitFor("Cleanup Stop"));
  EXPECT_TRUE(harness.Events().WaitFor("Web Stop"));

  harness.Schedules().Release();
  EXPECT_TRUE(log.WaitFor("warning|BackupCancel failed for Backup a.test."));
  EXPECT_TRUE(log.WaitFor("error|Failed to stop schedule: Backup a.test."));
}

}  // namespace
