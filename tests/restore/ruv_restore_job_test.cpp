// The restore job's own steps: the checks of the source and the target that fail a task before
// any Google call, applications without a restorer, the prefix of its log lines, and the wait
// for the data gate while the nightly clean-up holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "jobs/engine_clock.h"
#include "jobs/ruv_data_gate.h"
#include "restore/ruv_restore_job.h"
#include "tests/restore/restore_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace restore_test {
namespace {

using catalogue::BackupRestoreStatus;
using google::GOOGLE_APP;

class RuvRestoreJobTest : public ::testing::Test, public RestoreFixture {
 protected:
  void SetUp() override { PrepareRestore(); }
  void TearDown() override { FinishRestore(); }

  // A domain on the fake with two directory users in the catalogue and no backup.
  void NewDomainWithUsers() {
    NewGoogleDomain();
    AddDomain();
    first_ = Fake().NewUser(nlohmann::json::object(), "ana", Domain());
    second_ = Fake().NewUser(nlohmann::json::object(), "ben", Domain());
    SelectUsers({first_, second_});
  }

  // Requests of this domain's users to the fake's Google APIs (not its token endpoint) since
  // `since`; other tests run beside this one.
  std::vector<nlohmann::json> ApiRequestsSince(int64_t since) {
    std::vector<nlohmann::json> calls;
    for (const std::string& user : {first_, second_, AdminEmail()}) {
      for (const nlohmann::json& entry : Fake().Log(since, user)) {
        const std::string path = entry.value("path", "");
        if (path != "/token" && !path.starts_with("/__admin"))
          calls.push_back(entry);
      }
    }
    return calls;
  }

  std::string first_;
  std::string second_;
};

struct TargetCase {
  const char* name;
  GOOGLE_APP app;
  std::function<void(catalogue::RestoreFrom&, catalogue::RestoreTo&, RuvRestoreJobTest&)> change;
  const char* error;
};

TEST_F(RuvRestoreJobTest, ATaskWhoseSourceOrTargetIsWrongFailsBeforeAnyGoogleCall) {
  NewDomainWithUsers();
  const std::vector<TargetCase> cases = {
      {"source of another domain", GOOGLE_APP::GMAIL,
       [](auto& from, auto&, auto&) { from.Domain = "other.example"; },
       "The restore source is not a backup of domain"},
      {"target domain not held here", GOOGLE_APP::GMAIL,
       [](auto&, auto& to, auto&) { to.Domain = "unknown-target.example"; },
       "Target domain not found: unknown-target.example"},
      {"user and shared drive", GOOGLE_APP::DRIVES,
       [](auto&, auto& to, auto&) { to.SharedDriveId = "0AbcDrive"; },
       "The restore target must name either a user or a shared drive"},
      {"neither user nor shared drive", GOOGLE_APP::DRIVES,
       [](auto&, auto& to, auto&) { to.UserId = std::string(); },
       "The restore target must name either a user or a shared drive"},
      {"user not in the catalogue", GOOGLE_APP::CALENDARS,
       [](auto&, auto& to, auto&) { to.UserId = "100000000000000000000"; },
       "Target User not found"},
      {"mail into a shared drive", GOOGLE_APP::GMAIL,
       [](auto&, auto& to, auto&) {
         to.UserId = std::string();
         to.SharedDriveId = "0AbcDrive";
       },
       "Only Drive items can be restored into a shared drive"},
      {"shared drive not in the catalogue", GOOGLE_APP::DRIVES,
       [](auto&, auto& to, auto&) {
         to.UserId = std::string();
         to.SharedDriveId = "0AbcDrive";
       },
       "Target Shared Drive not found"},
      {"deleted user", GOOGLE_APP::TASKS,
       [](auto&, auto& to, RuvRestoreJobTest& test) {
         catalogue::DBDomainUsers users(test.Index().string(), test.Domain(),
                                        jobs_test::kJobPassword);
         ASSERT_TRUE(users.OpenDB());
         users.UpdateEx("BackupUser", *to.UserId, {{"IsDeleted", true}}, "UserID");
         users.CloseDB();
       },
       "Target User has been deleted"},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    catalogue::RestoreFrom from;
    from.Domain = Domain();
    from.UserId = UserId(first_);
    catalogue::RestoreTo to;
    to.Domain = Domain();
    to.UserId = UserId(second_);
    to.TargetFolderName = "Restored";
    c.change(from, to, *this);
    catalogue::RestoreJobDomain task = QueueTask(c.app, from, to, All(1));
    const int64_t since = Fake().Seq();
    const int32_t refreshes = Refreshes();
    test_support::SysLogCapture log;
    const catalogue::RestoreJobDomain stored = RunRestore(task);
    EXPECT_EQ(stored.Status, BackupRestoreStatus::Failed);
    EXPECT_EQ(stored.Duration, 0);
    EXPECT_FALSE(stored.StartAt.IsMinValue());
    EXPECT_NE(log.Text().find(c.error), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Restore completed"), std::string::npos);
    EXPECT_TRUE(Rows(task.TID).empty());
    EXPECT_TRUE(ApiRequestsSince(since).empty()) << ApiRequestsSince(since).front().dump();
    EXPECT_GT(Refreshes(), refreshes);
  }
}

TEST_F(RuvRestoreJobTest, ACredentialFileThatIsMissingOrOutsideTheCatalogueFailsTheTask) {
  NewDomainWithUsers();
  for (const std::string& name :
       {Domain() + "/missing.json", std::string("../outside.json"), std::string("/etc/passwd")}) {
    SCOPED_TRACE(name);
    catalogue::DBDomains domains(Index().string(), jobs_test::kJobPassword);
    ASSERT_TRUE(domains.OpenDB());
    ASSERT_EQ(domains.UpdateDomain(Info().UID, {{"JwtJsonFile", name}}), 1);
    domains.CloseDB();
    catalogue::RestoreJobDomain task = QueueUserTask(GOOGLE_APP::TASKS, first_, second_, All(1));
    const int64_t since = Fake().Seq();
    test_support::SysLogCapture log;
    EXPECT_EQ(RunRestore(task).Status, BackupRestoreStatus::Failed);
    EXPECT_NE(log.Text().find("Google credential file lost"), std::string::npos) << log.Text();
    EXPECT_TRUE(Rows(task.TID).empty());
    EXPECT_TRUE(ApiRequestsSince(since).empty());
  }
}

TEST_F(RuvRestoreJobTest, AnApplicationWithoutRestorerEndsFailedWithItsNameOrNumber) {
  NewDomainWithUsers();
  for (const auto& [app, name] :
       std::vector<std::pair<int32_t, std::string>>{{100, "SYSTEM"}, {7, "7"}}) {
    SCOPED_TRACE(name);
    catalogue::RestoreJobDomain task =
        QueueUserTask(static_cast<GOOGLE_APP>(app), first_, second_, All(1));
    test_support::SysLogCapture log;
    const catalogue::RestoreJobDomain stored = RunRestore(task);
    EXPECT_EQ(stored.Status, BackupRestoreStatus::Failed);
    EXPECT_EQ(stored.Duration, 0);
    EXPECT_NE(log.Text().find("error|Restore failed: UNNSUPPORT APP " + name + "\n"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(log.Text().find("Restore completed"), std::string::npos);
  }
}

TEST_F(RuvRestoreJobTest, EmptyTasksAreRefusedWithoutAWrite) {
  NewDomainWithUsers();
  catalogue::RestoreJobDomain task = QueueUserTask(GOOGLE_APP::TASKS, first_, second_, All(1));
  task.TaskJson->To.reset();
  test_support::SysLogCapture log;
  EXPECT_EQ(RunRestore(task).Status, BackupRestoreStatus::Pending);
  EXPECT_NE(log.Text().find("error|Restore failed: empty job"), std::string::npos);

  restore::RuvRestoreJob no_domain("", task);
  no_domain.ExecuteAsync({});
  EXPECT_EQ(StoredTask(task.TID).Status, BackupRestoreStatus::Pending);
}

TEST_F(RuvRestoreJobTest, TheTaskNumberIsWrittenWithAtLeastFourDigitsAndAFailedFinalWriteThrows) {
  NewDomainWithUsers();
  catalogue::RestoreJobDomain task = QueueUserTask(GOOGLE_APP::TASKS, first_, second_, All(1));
  // Numbers no stored record has: the job runs, and its final status write must fail loudly.
  for (const auto& [tid, prefix] :
       std::vector<std::pair<int32_t, std::string>>{{7, "#R0007 "}, {12345, "#R12345 "}}) {
    task.TID = tid;
    test_support::SysLogCapture log;
    restore::RuvRestoreJob job(Domain(), task);
    EXPECT_THROW(job.ExecuteAsync({}), std::runtime_error);
    EXPECT_NE(log.Text().find(prefix + Domain() + ": Restore " + Domain() + " start"),
              std::string::npos)
        << log.Text();
  }
}

// Counts the engine's waits and, after `cancel_after` of them, cancels the run.
class CountingClock : public google::Clock {
 public:
  CountingClock(int32_t cancel_after, std::stop_source& cancel)
      : cancel_after_(cancel_after), cancel_(cancel) {}
  std::chrono::system_clock::time_point Now() override { return now_; }
  void SleepFor(std::chrono::milliseconds duration, std::stop_token) override {
    now_ += duration;
    if (++sleeps == cancel_after_)
      cancel_.request_stop();
  }
  int32_t sleeps = 0;

 private:
  int32_t cancel_after_;
  std::stop_source& cancel_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(RuvRestoreJobTest, WhileTheCleanUpHoldsTheGateTheTaskWaitsThenTimesOutOrIsCancelled) {
  NewDomainWithUsers();
  ASSERT_TRUE(jobs::RuvDataGate::TryAcquireCleanupLease());
  struct Lease {
    ~Lease() { jobs::RuvDataGate::ReleaseCleanupLease(); }
  } lease;
  for (const int32_t cancel_after : {0, 5}) {
    SCOPED_TRACE(cancel_after);
    std::stop_source cancel;
    auto clock = std::make_shared<CountingClock>(cancel_after, cancel);
    jobs::EngineClock::Set(clock);
    catalogue::RestoreJobDomain task = QueueUserTask(GOOGLE_APP::TASKS, first_, second_, All(1));
    test_support::SysLogCapture log;
    const catalogue::RestoreJobDomain stored = RunRestore(task, cancel.get_token());
    jobs::EngineClock::Set(clock_);
    const std::string text = log.Text();
    const std::string delayed = "Cleaning historical data now, RESTORE is delayed";
    EXPECT_NE(text.find(delayed), std::string::npos);
    EXPECT_EQ(text.find(delayed), text.rfind(delayed)) << "the delay is logged once";
    EXPECT_EQ(stored.Duration, 0);
    EXPECT_FALSE(stored.StartAt.IsMinValue());
    if (cancel_after == 0) {
      EXPECT_EQ(clock->sleeps, 301);
      EXPECT_EQ(stored.Status, BackupRestoreStatus::Failed);
      EXPECT_NE(text.find("Restore job time out"), std::string::npos);
    } else {
      EXPECT_EQ(clock->sleeps, 5);
      EXPECT_EQ(stored.Status, BackupRestoreStatus::Cancelled);
      EXPECT_NE(text.find("error|#R"), std::string::npos);
      EXPECT_NE(text.find(": User cancelled"), std::string::npos);
    }
    EXPECT_EQ(text.find("start\n"), std::string::npos) << "no restorer ran";
    EXPECT_EQ(jobs::RuvDataGate::ActiveDataJobs(), 0);
  }
}

}  // namespace
}  // namespace restore_test
