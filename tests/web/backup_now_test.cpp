// Backup now and Cancel through the route table: the commands they queue, the running state the
// status channel shows at once, the refusals that queue nothing, and the job engine's command
// loop carrying the commands to the domain's backup schedule.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "jobs/command_queue.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_schedule_manager.h"
#include "tests/web/support_router.h"
#include "web/api/domain_run_state.h"
#include "web/status/ws_status_module.h"

namespace web::backup_now_test {
namespace {

using catalogue::SystemUserRole;
using web_test::OverviewSite;
using web_test::RouterRig;

// A request passes the route checks, puts a command on the process-wide CommandQueue and, for a
// backup, marks the domain running through the installed engine services. Most tests stand in for
// the engine and drain the queue themselves to see what was queued. The last one starts the real
// command loop, which takes the commands and calls a recording schedule. Every test therefore
// creates ChannelServices before it sends anything.
const std::string kToken = std::string("X-CSRF-Token: ") + OverviewSite::kFormKey;

// The status channel as app/ wires it, for the length of a test.
class ChannelServices {
 public:
  ChannelServices() {
    jobs::EngineServices services;
    // Through this hook a queued backup reaches the state that IsDomainRunning reads.
    services.update_overview_status = WSStatusModule::UpdateOverviewStatus;
    jobs::EngineServices::Install(std::move(services));
    // The queue outlives a test, so leftover commands would spoil the counts; it is emptied on
    // both sides.
    jobs::CommandQueue::Clear();
  }
  ~ChannelServices() {
    jobs::EngineServices::Install({});
    jobs::CommandQueue::Clear();
  }
};

// Taking removes the command, so each call also leaves the queue empty for the next request.
std::vector<jobs::ScheduleParameter> QueuedCommands() {
  std::vector<jobs::ScheduleParameter> queued;
  while (std::optional<jobs::ScheduleParameter> job = jobs::CommandQueue::TryTake())
    queued.push_back(std::move(*job));
  return queued;
}

// Reads the engine's clock, not the system's, because the command ID is expected to be the
// engine's time in whole seconds.
int32_t NowSeconds() {
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(jobs::EngineClock::Now().time_since_epoch())
          .count());
}

TEST(BackupNowTest, QueuesTheRunAndMarksTheDomainRunningAtOnce) {
  OverviewSite site;
  ChannelServices channel;
  // Registered with capitals on purpose: the command and the running state must use the lower-case
  // name.
  site.AddDomain("Backup-Now.example");
  RouterRig rig(site);
  auto session =
      site.SignIn(SystemUserRole::DomainOperator, "Backup-Now.example", {"Backup-Now.example"});
  // Both methods must queue the run. The second round starts with the domain already marked
  // running and still has to queue one command.
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    nlohmann::json answer = RouterRig::Envelope(
        rig.Send(method, "/api/common/BackupNow", session, "ignored=1", kToken));
    EXPECT_EQ(answer["code"], 200);
    EXPECT_EQ(answer["msg"], "success");
    // The data may be missing or null; both mean that there is none.
    EXPECT_FALSE(answer.contains("data") && !answer["data"].is_null()) << answer.dump();
    std::vector<jobs::ScheduleParameter> queued = QueuedCommands();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].JobType, jobs::RuvMethod::BackupRunImmediately);
    EXPECT_EQ(queued[0].Domain(), "backup-now.example");
    EXPECT_EQ(queued[0].Id, NowSeconds());
    EXPECT_EQ(queued[0].Parameters, "");
    EXPECT_TRUE(WSStatusModule::IsDomainRunning("backup-now.example"));
  }
}

TEST(BackupNowTest, CancelQueuesTheCancelAndLeavesTheRunningStateToTheJob) {
  OverviewSite site;
  ChannelServices channel;
  site.AddDomain(OverviewSite::kDomain);
  RouterRig rig(site);
  auto session = site.SignIn(SystemUserRole::DomainAdmin);
  // Marks the domain running beforehand, so the last check shows that the cancel request itself
  // did not clear the mark.
  DomainRunState::Update(OverviewSite::kDomain, 5);
  nlohmann::json answer =
      RouterRig::Envelope(rig.Send("POST", "/api/common/CancelNow", session, "", kToken));
  EXPECT_EQ(answer["code"], 200);
  EXPECT_EQ(answer["msg"], "success");
  std::vector<jobs::ScheduleParameter> queued = QueuedCommands();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].JobType, jobs::RuvMethod::BackupCancel);
  EXPECT_EQ(queued[0].Domain(), OverviewSite::kDomain);
  EXPECT_EQ(queued[0].Id, NowSeconds());
  EXPECT_TRUE(WSStatusModule::IsDomainRunning(OverviewSite::kDomain));
}

TEST(BackupNowTest, RefusedCallersQueueNothing) {
  OverviewSite site;
  ChannelServices channel;
  site.AddDomain(OverviewSite::kDomain);
  RouterRig rig(site);
  struct Case {
    const char* name;
    std::shared_ptr<Session> session;
    std::string headers;
    int code;
  };
  // Each caller fails for one reason. The system administrator is refused because the session's
  // domain list lacks this domain, and the last case sends a valid token, so the foreign Origin
  // alone must be enough. The "\r\n" starts a second header line.
  const std::vector<Case> cases = {
      {"signed out", nullptr, "", 302},
      {"another domain's account",
       site.SignIn(SystemUserRole::SystemAdmin, OverviewSite::kDomain, {"other.example"}), kToken,
       403},
      {"without the security token", site.SignIn(SystemUserRole::SystemAdmin), "", 403},
      {"from another site", site.SignIn(SystemUserRole::SystemAdmin),
       kToken + "\r\nOrigin: https://evil.example", 403},
  };
  for (const char* path : {"/api/common/BackupNow", "/api/common/CancelNow"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + " " + c.name);
      HttpResponse response = rig.Send("POST", path, c.session, "", c.headers);
      // With exceptions turned off, a body that is not JSON gives a discarded value, and the next
      // check then fails with the body printed.
      nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
      ASSERT_TRUE(answer.is_object()) << response.body;
      EXPECT_EQ(answer["code"], c.code);
      EXPECT_TRUE(QueuedCommands().empty());
      EXPECT_FALSE(WSStatusModule::IsDomainRunning(OverviewSite::kDomain));
    }
  }
}

// A domain schedule that writes what the command loop asks of it.
class RecordingSchedule : public jobs::IRuvSchedule {
 public:
  // Shared by pointer, because the manager owns the schedules and calls them on its own thread
  // while the test waits on this journal.
  struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    void Add(std::string event) {
      {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(std::move(event));
      }
      // Notified after the lock is released, so a woken waiter does not at once block on it.
      changed.notify_all();
    }
    // Searches all recorded events, so one that came before the call counts too. After 30 seconds
    // it gives up and returns false instead of hanging the test run.
    bool WaitFor(const std::string& event) {
      std::unique_lock<std::mutex> hold(lock);
      return changed.wait_for(hold, std::chrono::seconds(30), [&] {
        return std::find(events.begin(), events.end(), event) != events.end();
      });
    }
  };

  RecordingSchedule(std::string name, std::shared_ptr<Journal> journal)
      : name_(std::move(name)), journal_(std::move(journal)) {}
  bool Start() override {
    journal_->Add("Start " + name_);
    return true;
  }
  bool Stop() override { return true; }
  bool Cancel() override {
    journal_->Add("Cancel " + name_);
    return true;
  }
  bool RunImmediately(const std::string&) override {
    journal_->Add("RunImmediately " + name_);
    return true;
  }
  bool SetScheduling(const std::string&) override { return true; }

 private:
  std::string name_;
  std::shared_ptr<Journal> journal_;
};

TEST(BackupNowTest, TheJobEngineRunsAndCancelsTheDomainsSchedule) {
  OverviewSite site;
  ChannelServices channel;
  site.AddDomain(OverviewSite::kDomain);
  RouterRig rig(site);
  auto journal = std::make_shared<RecordingSchedule::Journal>();
  jobs::RuvScheduleManager::Options options;
  // The lambda holds its own reference to the journal, so every schedule made from it writes to
  // the same one.
  options.create_backup_schedule = [journal](const jobs::ScheduleParameter& job) {
    return std::make_unique<RecordingSchedule>(job.GetJobName(), journal);
  };
  // Restore schedules come from the same factory, so the loop needs no real one.
  options.create_restore_schedule = options.create_backup_schedule;
  jobs::RuvScheduleManager manager(options);
  // Declared after the manager, so the thread is joined before the manager it uses is destroyed.
  std::jthread loop([&manager](std::stop_token stop) { manager.JobProcessAsync(stop); });

  auto session = site.SignIn(SystemUserRole::DomainOperator);
  // This is the text GetJobName gives for the domain's backup job, and the journal's events end
  // with it.
  const std::string name = std::string("Backup ") + OverviewSite::kDomain;
  // A run-now command before the start-up pass made the schedule finds no schedule to run.
  ASSERT_TRUE(journal->WaitFor("Start " + name));
  EXPECT_EQ(
      RouterRig::Envelope(rig.Send("POST", "/api/common/BackupNow", session, "", kToken))["code"],
      200);
  // The answer 200 only says that the command was queued; the wait shows that the loop carried it
  // to the schedule.
  EXPECT_TRUE(journal->WaitFor("RunImmediately " + name));
  EXPECT_EQ(
      RouterRig::Envelope(rig.Send("POST", "/api/common/CancelNow", session, "", kToken))["code"],
      200);
  EXPECT_TRUE(journal->WaitFor("Cancel " + name));
  // Only asks the loop to stop; the join happens when the jthread goes out of scope.
  loop.request_stop();
}

}  // namespace
}  // namespace web::backup_now_test
