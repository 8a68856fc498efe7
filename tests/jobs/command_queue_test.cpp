// The command loop over fake schedules: one command at a time in queue order, each handler's
// lines for a missing schedule, a refusing one and a willing one, the registry kept right when
// starts and stops fail, commands held back until setup has finished, and a stop that ends the
// wait for the next command at once.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "jobs/command_queue.h"
#include "tests/jobs/schedule_manager_fixture.h"

namespace {

using jobs::RuvMethod;
using manager_test::LogWatch;
using manager_test::ManagerHarness;
using manager_test::Script;
using namespace std::chrono_literals;

// The loop alone, on loaded settings that say setup has finished.
class RuvScheduleManagerTest : public ::testing::Test {
 protected:
  // Settings are loaded before the harness starts, and the wait for the service line means a
  // test's first push meets a loop that is already running.
  void StartLoop(bool is_init = true) {
    harness_ = std::make_unique<ManagerHarness>(is_init);
    harness_->LoadSettings();
    harness_->Start(/*loop_only=*/true);
    ASSERT_TRUE(log_.WaitFor("RarOzurid service started"));
  }
  // A test that never called StartLoop has no harness to end. For the others, the loop must finish
  // on request with an empty error message, so a failure that ended the loop itself shows up here
  // even when the test body saw nothing wrong. A test may have asked for the stop already, so
  // asking and waiting a second time has to work.
  void TearDown() override {
    if (harness_) {
      harness_->RequestStop();
      EXPECT_TRUE(harness_->WaitForEnd());
      EXPECT_EQ(harness_->ErrorMessage(), "");
    }
  }
  // Registers a schedule through the loop and waits until it has started.
  void AddSchedule(RuvMethod method, const std::string& domain, Script script = {}) {
    const std::string name =
        (method == RuvMethod::BackupAddSchedule ? "Backup " : "Restore ") + domain;
    // The script goes in before the push, because the loop may take the command on its own thread
    // as soon as it is queued and would then meet a schedule without its scripted answers.
    harness_->Schedules().SetScript(name, script);
    ManagerHarness::Push(method, domain, "0 1 * * *");
    ASSERT_TRUE(log_.WaitFor(name + " schedule started")) << log_.Text();
  }
  // True when the job name is registered: a probe command reaches a schedule or is ignored.
  bool Registered(const std::string& name) {
    // The probe must be a command whose line for a missing schedule says "ignored because".
    // BackupUpdateSchedule and RestoreCancel both do, while RestoreAddTask says "failed because"
    // and would not be recognised. A probe that finds its schedule really reaches it and leaves a
    // SetScheduling or Cancel event behind, so event checks belong before this call.
    const bool backup = name.starts_with("Backup ");
    const std::string domain = name.substr(name.find(' ') + 1);
    ManagerHarness::Push(backup ? RuvMethod::BackupUpdateSchedule : RuvMethod::RestoreCancel,
                         domain, "probe", "probe");
    harness_->Flush(log_);
    return !log_.Has(" ignored because " + name + " does not exist.");
  }

  // Declared before the harness, so it is watching before the loop logs its first line and is
  // destroyed only after the harness has gone.
  LogWatch log_;
  std::unique_ptr<ManagerHarness> harness_;
};

TEST_F(RuvScheduleManagerTest, CommandsForAMissingScheduleAreLoggedAndDropped) {
  StartLoop();
  struct Case {
    RuvMethod method;
    std::string domain;
    std::string line;
  };
  // RestoreAddTask is the odd one out: it logs an error with "failed", where the others log a
  // warning with "ignored". The last row has an empty domain, which the log shows as " - ", and
  // that is where the doubled spaces in its line come from.
  const std::vector<Case> cases = {
      {RuvMethod::BackupUpdateSchedule, "none.test",
       "warning|BackupUpdateSchedule ignored because Backup none.test does not exist."},
      {RuvMethod::BackupCancel, "none.test",
       "warning|BackupCancel ignored because Backup none.test does not exist."},
      {RuvMethod::BackupRunImmediately, "none.test",
       "warning|BackupRunImmediately ignored because Backup none.test does not exist."},
      {RuvMethod::BackupStop, "none.test",
       "warning|BackupStop ignored because Backup none.test does not exist."},
      {RuvMethod::RestoreAddTask, "none.test",
       "error|RestoreAddTask failed because Restore none.test does not exist."},
      {RuvMethod::RestoreCancel, "none.test",
       "warning|RestoreCancel ignored because Restore none.test does not exist."},
      {RuvMethod::RestoreStop, "none.test",
       "warning|RestoreStop ignored because Restore none.test does not exist."},
      {RuvMethod::BackupCancel, "",
       "warning|BackupCancel ignored because Backup  -  does not exist."},
  };
  for (const Case& c : cases)
    ManagerHarness::Push(c.method, c.domain, "{}");
  // One flush serves all the rows, since the commands are handled in queue order and no row
  // depends on another.
  harness_->Flush(log_);
  for (const Case& c : cases)
    EXPECT_TRUE(log_.HasLine(c.line)) << c.line << "\n" << log_.Text();
  // The log lines alone would not show whether a handler created a schedule on the fly. The empty
  // event list does.
  EXPECT_TRUE(harness_->Events().Events().empty()) << "no schedule was made or asked";
}

// Each row adds a schedule with scripted answers, sends it one command, and then checks three
// things: the handler's log line, the call the schedule received, and whether the name is still
// registered afterwards.
TEST_F(RuvScheduleManagerTest, HandlersLogWhatTheScheduleAnswers) {
  StartLoop();
  struct Case {
    const char* what;
    RuvMethod add;
    RuvMethod command;
    Script script;
    // A % stands for the row's domain. An empty line means that no log line is checked for the
    // row, as with an accepted interval change.
    std::string line;   // the handler's line, after "level|"
    std::string event;  // what the schedule was asked, after its name
    // False only for the two stops that succeed. A refused command of any kind leaves the schedule
    // in place.
    bool stays_registered;
  };
  Script refuses;
  // Start is left at its default, because AddSchedule waits for the started line and the refusal
  // is wanted only for the command that follows.
  refuses.stop = refuses.cancel = refuses.run_now = refuses.set_scheduling = false;
  const std::vector<Case> cases = {
      {"interval",
       RuvMethod::BackupAddSchedule,
       RuvMethod::BackupUpdateSchedule,
       {},
       "",
       "SetScheduling",
       true},
      {"interval refused", RuvMethod::BackupAddSchedule, RuvMethod::BackupUpdateSchedule, refuses,
       "warning|BackupUpdateSchedule failed for Backup %.", "SetScheduling", true},
      {"run now",
       RuvMethod::BackupAddSchedule,
       RuvMethod::BackupRunImmediately,
       {},
       "info|Backup % has been started",
       "RunImmediately",
       true},
      {"run now refused", RuvMethod::BackupAddSchedule, RuvMethod::BackupRunImmediately, refuses,
       "warning|BackupRunImmediately failed for Backup %.", "RunImmediately", true},
      {"cancel",
       RuvMethod::BackupAddSchedule,
       RuvMethod::BackupCancel,
       {},
       "info|Backup % has been cancelled",
       "Cancel",
       true},
      {"cancel refused", RuvMethod::BackupAddSchedule, RuvMethod::BackupCancel, refuses,
       "warning|BackupCancel failed for Backup %.", "Cancel", true},
      {"stop",
       RuvMethod::BackupAddSchedule,
       RuvMethod::BackupStop,
       {},
       "info|Backup % has been stopped",
       "Stop",
       false},
      {"stop refused", RuvMethod::BackupAddSchedule, RuvMethod::BackupStop, refuses,
       "error|Backup % remains registered because it could not be stopped safely.", "Stop", true},
      {"restore task",
       RuvMethod::RestoreAddSchedule,
       RuvMethod::RestoreAddTask,
       {},
       "info|Restore % add a new restoring task",
       "RunImmediately",
       true},
      {"restore task refused", RuvMethod::RestoreAddSchedule, RuvMethod::RestoreAddTask, refuses,
       "error|RestoreAddTask failed for Restore %.", "RunImmediately", true},
      {"restore cancel",
       RuvMethod::RestoreAddSchedule,
       RuvMethod::RestoreCancel,
       {},
       "info|Restore % / why has been cancelled",
       "Cancel",
       true},
      {"restore cancel refused", RuvMethod::RestoreAddSchedule, RuvMethod::RestoreCancel, refuses,
       "warning|RestoreCancel failed for Restore %.", "Cancel", true},
      {"restore stop",
       RuvMethod::RestoreAddSchedule,
       RuvMethod::RestoreStop,
       {},
       "info|Restore % / why task has been stopped",
       "Stop",
       false},
      {"restore stop refused", RuvMethod::RestoreAddSchedule, RuvMethod::RestoreStop, refuses,
       "error|Restore % remains registered because it could not be stopped safely.", "Stop", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row gets its own domain, so rows can share one log and one event list without matching
    // each other's entries. The third row, for example, uses case3.test and expects "info|Backup
    // case3.test has been started".
    const std::string domain = "case" + std::to_string(++n) + ".test";
    const std::string name =
        (c.add == RuvMethod::BackupAddSchedule ? "Backup " : "Restore ") + domain;
    AddSchedule(c.add, domain, c.script);
    // The fake numbers its instances across all schedules in order of creation, so the third row's
    // instance is "Backup case3.test #3". Later events are matched against that exact instance and
    // not just the name.
    const std::string instance =
        manager_test::Instance(harness_->Events().Matching("Create " + name + " #").at(0));
    // The last argument turns up only in the lines of a successful restore cancel or stop, as "/
    // why".
    ManagerHarness::Push(c.command, domain, "payload " + domain, "why");
    harness_->Flush(log_);
    std::string line = c.line;
    // Only the first % is replaced, so a row's line may hold no more than one.
    if (size_t at = line.find('%'); at != std::string::npos)
      line.replace(at, 1, domain);
    if (!line.empty()) {
      EXPECT_TRUE(log_.HasLine(line)) << line << "\n" << log_.Text();
    }
    // The command's text is expected in the event only where it is handed on to the schedule. Row
    // 1 gives "SetScheduling Backup case1.test #1 [payload case1.test]", and row 9 gives
    // "RunImmediately Restore case9.test #9 [payload case9.test]". An immediate backup run has no
    // bracket at all.
    const bool with_text = c.event == "SetScheduling" || c.command == RuvMethod::RestoreAddTask;
    const std::string text =
        c.command == RuvMethod::BackupRunImmediately ? "" : "payload " + domain;
    EXPECT_TRUE(
        harness_->Events().Has(c.event + " " + instance + (with_text ? " [" + text + "]" : "")))
        << harness_->Events().Events().back();
    if (c.command == RuvMethod::BackupStop || c.command == RuvMethod::RestoreStop) {
      // A schedule is destroyed exactly when its stop succeeded. A refused stop must keep the
      // object alive as well as its name, and it logs a second error line besides the handler's
      // own.
      EXPECT_EQ(harness_->Events().Has("Destroy " + instance), !c.stays_registered);
      if (c.stays_registered) {
        EXPECT_TRUE(log_.HasLine("error|Failed to stop schedule: " + name + "."));
      }
    }
    // On a refusing schedule the probe logs "failed for" instead of "ignored because", so it still
    // counts as registered.
    EXPECT_EQ(Registered(name), c.stays_registered);
  }
}

TEST_F(RuvScheduleManagerTest, ASecondAddScheduleIsDroppedAndTheFirstKeepsRunning) {
  StartLoop();
  // Both rounds use the same domain. The second one can start only because backup and restore
  // schedules are registered under separate names.
  for (RuvMethod add : {RuvMethod::BackupAddSchedule, RuvMethod::RestoreAddSchedule}) {
    const std::string name =
        std::string(add == RuvMethod::BackupAddSchedule ? "Backup " : "Restore ") + "twice.test";
    AddSchedule(add, "twice.test");
    // Pushed directly and not through AddSchedule, which waits for a started line that this add is
    // not meant to produce.
    ManagerHarness::Push(add, "twice.test", "5 5 * * *");
    harness_->Flush(log_);
    EXPECT_TRUE(log_.HasLine("error|" + name + " already exists.")) << log_.Text();
    std::vector<std::string> made = harness_->Events().Matching("Create " + name + " #");
    // The duplicate is noticed only after its schedule object has been made, hence two Create
    // events. The second object must be destroyed without ever being started, and the first must
    // see neither a stop nor a destroy.
    ASSERT_EQ(made.size(), 2u);
    const std::string first = manager_test::Instance(made[0]);
    const std::string second = manager_test::Instance(made[1]);
    EXPECT_TRUE(harness_->Events().Has("Destroy " + second));
    EXPECT_FALSE(harness_->Events().Has("Start " + second));
    EXPECT_FALSE(harness_->Events().Has("Destroy " + first));
    EXPECT_FALSE(harness_->Events().Has("Stop " + first));
    EXPECT_TRUE(Registered(name));
  }
}

// A start can fail by returning false or by throwing. The first gets a line of its own, while the
// exception travels up to the loop's general error line, which carries its type and text. Either
// way the instance must be destroyed and the name released.
TEST_F(RuvScheduleManagerTest, AScheduleThatDoesNotStartIsForgotten) {
  StartLoop();
  struct Case {
    const char* domain;
    Script script;
    std::string line;
  };
  Script refuses;
  refuses.start = false;
  Script throws;
  throws.start_throws = true;
  const std::vector<Case> cases = {
      {"refuses.test", refuses, "error|Backup refuses.test schedule failed to start."},
      {"throws.test", throws,
       "error|JobProcessAsync error: std::runtime_error: start refused by the fake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    const std::string name = std::string("Backup ") + c.domain;
    harness_->Schedules().SetScript(name, c.script);
    ManagerHarness::Push(RuvMethod::BackupAddSchedule, c.domain, "0 1 * * *");
    harness_->Flush(log_);
    EXPECT_TRUE(log_.HasLine(c.line)) << log_.Text();
    std::vector<std::string> made = harness_->Events().Matching("Create " + name + " #");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(harness_->Events().Has("Destroy " + manager_test::Instance(made[0])));
    EXPECT_FALSE(Registered(name));
    // The name is free again: the next add starts.
    harness_->Schedules().SetScript(name, {});
    // This waits for the started line, so it passes only if no leftover entry blocks the name and
    // the loop survived the failed start.
    AddSchedule(RuvMethod::BackupAddSchedule, c.domain);
  }
}

TEST_F(RuvScheduleManagerTest, AnUnknownCodeIsDroppedWithOnlyItsDebugLine) {
  StartLoop();
  ManagerHarness::Push(static_cast<RuvMethod>(99), "odd.test", "text");
  harness_->Flush(log_);
  std::vector<std::string> about;
  // Collecting every line that mentions the domain and comparing the whole list shows that no
  // warning or error followed the debug line, which a search for that one line could not.
  for (const std::string& line : log_.Lines()) {
    if (line.find("odd.test") != std::string::npos)
      about.push_back(line);
  }
  EXPECT_EQ(about,
            std::vector<std::string>{"debug|99 job received, Domain odd.test / Parameters text"});
}

TEST_F(RuvScheduleManagerTest, RestartingAWebServerThatDoesNotExistFailsAndTheLoopGoesOn) {
  StartLoop();
  ManagerHarness::Push(RuvMethod::RestartWebServer, "");
  harness_->Flush(log_);
  EXPECT_TRUE(
      log_.HasLine("error|JobProcessAsync error: jobs::InvalidOperationError: Web server "
                   "is not initialized."))
      << log_.Text();
  // The exception must cost only its own command. This add can start only if the loop is still
  // taking commands after the error.
  AddSchedule(RuvMethod::BackupAddSchedule, "after.test");
}

TEST_F(RuvScheduleManagerTest, CommandsQueuedBeforeSetupFinishesRunInQueueOrderAfterwards) {
  StartLoop(/*is_init=*/false);
  EXPECT_TRUE(
      log_.WaitFor("warning|Please run the Setup Wizard to configure the server and "
                   "initial domain"));
  ManagerHarness::Push(RuvMethod::BackupAddSchedule, "first.test", "0 1 * * *");
  ManagerHarness::Push(RuvMethod::RestoreAddSchedule, "first.test");
  ManagerHarness::Push(RuvMethod::BackupRunImmediately, "first.test");
  ManagerHarness::Push(RuvMethod::BackupAddSchedule, "second.test", "0 2 * * *");
  // Polls go by without a command taken.
  for (int poll = 0; poll < 5; ++poll) {
    // Time moves only once the loop is asleep in the clock, so each step of 200 ms really wakes
    // it. Five steps make one virtual second of polling.
    ASSERT_TRUE(harness_->Clock().AwaitSleepers(1));
    harness_->Clock().Advance(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(harness_->Events().Events().empty());

  // Set while the loop is parked in the clock, not while it reads the settings.
  ASSERT_TRUE(harness_->Clock().AwaitSleepers(1));
  host::RuvGlobals::Options->AppOption()->IsInit = true;
  // The start of the last queued schedule is the final event expected, so once it has appeared the
  // list is complete and can be compared as a whole.
  ASSERT_TRUE(harness_->Clock().RunUntil(
      [&] { return harness_->Events().Has("Start Backup second.test #3"); }, 10s, 200ms));
  // The exact list proves the order as well as the content. RunImmediately reaches backup #1 and
  // not the restore of the same domain, and the restore, added without a cron text, shows an empty
  // one before its id.
  EXPECT_EQ(harness_->Events().Events(),
            (std::vector<std::string>{
                "Create Backup first.test #1 [0 1 * * * id=0]", "Start Backup first.test #1",
                "Create Restore first.test #2 [ id=0]", "Start Restore first.test #2",
                "RunImmediately Backup first.test #1",
                "Create Backup second.test #3 [0 2 * * * id=0]", "Start Backup second.test #3"}));
}

// One refusal must not keep the other schedules from being stopped. The failures are gathered and
// reported as a single error once the rest have been dealt with.
TEST_F(RuvScheduleManagerTest, StopAllSchedulesKeepsOnlyTheOneThatCouldNotStop) {
  StartLoop();
  Script refuses;
  refuses.stop = false;
  AddSchedule(RuvMethod::BackupAddSchedule, "a.test");
  AddSchedule(RuvMethod::RestoreAddSchedule, "a.test");
  AddSchedule(RuvMethod::BackupAddSchedule, "c.test", refuses);
  ManagerHarness::Push(RuvMethod::StopAllSchedules, "");
  harness_->Flush(log_);
  EXPECT_TRUE(
      log_.HasLine("error|JobProcessAsync error: jobs::AggregateError: One or more backup "
                   "or restore schedules failed to stop. (Failed to stop schedule: Backup "
                   "c.test.)"))
      << log_.Text();
  EXPECT_FALSE(log_.Has("All Backup & Restore schedules have been STOPPED"));
  EXPECT_TRUE(harness_->Events().Has("Destroy Backup a.test #1"));
  EXPECT_TRUE(harness_->Events().Has("Destroy Restore a.test #2"));
  EXPECT_FALSE(harness_->Events().Has("Destroy Backup c.test #3"));
  EXPECT_FALSE(Registered("Backup a.test"));
  EXPECT_FALSE(Registered("Restore a.test"));
  EXPECT_TRUE(Registered("Backup c.test"));

  // Once every schedule stops, the loop says so.
  harness_->Schedules().SetScript("Backup c.test", {});
  ManagerHarness::Push(RuvMethod::StopAllSchedules, "");
  ASSERT_TRUE(log_.WaitFor("All Backup & Restore schedules have been STOPPED"));
  EXPECT_FALSE(Registered("Backup c.test"));
}

TEST(CommandQueueTest, TheWaitForACommandEndsAtOnceOnStop) {
  // The queue is static and shared by every test in the process, so anything left over from an
  // earlier one could end the wait with true.
  jobs::CommandQueue::Clear();
  std::stop_source stop;
  std::future<bool> waited = std::async(std::launch::async, [token = stop.get_token()] {
    return jobs::CommandQueue::WaitSignal(token);
  });
  // The stop may arrive before or after the other thread has begun to wait, and the wait must end
  // in both cases. False then means that it ended without a command.
  stop.request_stop();
  ASSERT_EQ(waited.wait_for(manager_test::kRealLimit), std::future_status::ready);
  EXPECT_FALSE(waited.get());
}

TEST_F(RuvScheduleManagerTest, AStopEndsTheLoopWhileItWaitsForACommand) {
  StartLoop();
  // Flushing first gets the startup work out of the way, so the stop meets a loop with nothing
  // left to do but wait.
  harness_->Flush(log_);
  harness_->RequestStop();
  // No time passes: the wait for the next command ends on the stop itself.
  EXPECT_TRUE(harness_->WaitForEnd());
  EXPECT_EQ(harness_->ErrorMessage(), "");
  // The test never advances the clock, so a loop that needed a poll interval to notice the stop
  // would not end at all.
  EXPECT_EQ(harness_->SinceStop(), std::chrono::system_clock::duration::zero());
}

}  // namespace
