// A backup run of a domain with scripted tasks (made through the run's task seam) over real
// catalogues in a temporary folder and the fake Google directory: admission through the data
// gate on virtual time, the status of users and runs, skips after a critical error, details
// that cannot be stored, the credential file, the log prefix, the sums of the run row, usage,
// cancellation and what a kill in the middle leaves for the repair.
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domains.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "jobs/ruv_backup_job.h"
#include "jobs/ruv_data_gate.h"
#include "storage/Store/mirt_file_helper.h"
#include "tests/jobs/backup_job_fixture.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/sys_log_capture.h"

namespace jobs_test {
namespace backup_run_test {

using catalogue::BackupHistoryDetail;
using catalogue::BackupRestoreStatus;
using google::GOOGLE_APP;
using nlohmann::json;
namespace fs = std::filesystem;

// The applications a user can have. Shared drives are left out because they are scripted under the
// drive's name, not a user's e-mail.
constexpr GOOGLE_APP kAllApps[] = {GOOGLE_APP::CALENDARS, GOOGLE_APP::CONTACTS, GOOGLE_APP::DRIVES,
                                   GOOGLE_APP::GMAIL, GOOGLE_APP::TASKS};

// The "SysLogger" lines, and a wait for a line that a task body writes on another thread.
class SysLogLines : public test_support::SysLogCapture {
 public:
  // The sink joins the process-wide logger and keeps a reference to this object, so the destructor
  // has to take it out again. It removes only its own entry and leaves the other sinks in place.
  SysLogLines() : sink_(std::make_shared<Sink>(*this)) {
    host::GetLogger("SysLogger")->sinks().push_back(sink_);
  }
  ~SysLogLines() {
    auto& sinks = host::GetLogger("SysLogger")->sinks();
    sinks.erase(std::find(sinks.begin(), sinks.end(), sink_));
  }
  // Counts whole lines only: a match must end in a newline and start at the beginning of the text
  // or after one. In "ab\nb\n" the line "b" is found twice but counted once, since the first match
  // follows an "a".
  int Count(const std::string& line) const {
    const std::string text = Text();
    int count = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos;
         at = text.find(line + "\n", at + 1)) {
      if (at == 0 || text[at - 1] == '\n')
        ++count;
    }
    return count;
  }
  bool Has(const std::string& line) const { return Count(line) > 0; }
  // True once `count` messages equal `message` (a guard against a hang, not a time limit).
  bool AwaitMessage(const std::string& message, int count) {
    // Compares with the bare message, without the "level|" part that Count and Has expect.
    // Messages logged before the call count as well, so a line that arrives early is not missed.
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, std::chrono::seconds(60),
                          [&] { return messages_.count(message) >= static_cast<size_t>(count); });
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit Sink(SysLogLines& owner) : owner_(owner) {}

   protected:
    // Runs on whichever thread logs. The message is stored under the owner's mutex, which the
    // waiter also uses for its check, and the lock is released before notifying so that a woken
    // waiter can take it straight away.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.messages_.insert(std::string(msg.payload.begin(), msg.payload.end()));
      }
      owner_.seen_.notify_all();
    }
    void flush_() override {}

   private:
    SysLogLines& owner_;
  };

  std::shared_ptr<Sink> sink_;
  std::mutex mutex_;
  std::condition_variable seen_;
  // A multiset, because AwaitMessage needs to know how often the same text was logged.
  std::multiset<std::string> messages_;
};

class RuvBackupJobTest : public ::testing::Test, public BackupJobFixture {
 protected:
  void TearDown() override {
    // The clean-up lease is process-wide. A test that stops at a failed ASSERT may still hold it,
    // and the next test's run would then be refused at the gate.
    jobs::RuvDataGate::ReleaseCleanupLease();
    Finish();
  }
  // Valid only while Prepare was given no clock or a VirtualClock, since the cast is not checked.
  VirtualClock& Clock() { return static_cast<VirtualClock&>(*clock_); }
  // A domain on the fake Google server with these applications and `count` selected users.
  std::vector<std::string> GoogleDomain(int count, std::initializer_list<GOOGLE_APP> apps = {}) {
    NewGoogleDomain();
    catalogue::DomainInfo& info = Info();
    // An empty list keeps the defaults of DomainInfo. A list with entries first clears all five
    // flags, so that exactly the named applications are on.
    if (apps.size() > 0) {
      info.IsCalendar = info.IsContacts = info.IsDrive = info.IsGmail = info.IsTasks = false;
      for (GOOGLE_APP app : apps) {
        switch (app) {
          case GOOGLE_APP::CALENDARS:
            info.IsCalendar = true;
            break;
          case GOOGLE_APP::CONTACTS:
            info.IsContacts = true;
            break;
          case GOOGLE_APP::DRIVES:
            info.IsDrive = true;
            break;
          case GOOGLE_APP::GMAIL:
            info.IsGmail = true;
            break;
          case GOOGLE_APP::TASKS:
            info.IsTasks = true;
            break;
          default:
            break;
        }
      }
    }
    // The domain is stored before its users are selected, and the users are created on the fake
    // server before SelectUsers imports the directory; a user created later would not be found
    // there. The administrator is imported too but stays unselected unless listed.
    AddDomain();
    std::vector<std::string> users;
    for (int i = 0; i < count; ++i)
      users.push_back(Fake().NewUser(json::object(), "run", Domain()));
    SelectUsers(users);
    return users;
  }
  // A shared drive the administrator organises, selected for the next runs.
  std::string SharedDrive(const std::string& name) {
    std::string id = Fake().NewSharedDrive({{AdminEmail(), "organizer"}}, json::array(), name);
    // The domain row was already stored by AddDomain, so changing Info() alone would not reach the
    // run. The flag is therefore also written to the row with Info().UID, which means GoogleDomain
    // has to be called first.
    Info().IsAutoBackupSharedDrive = true;
    catalogue::DBDomains domains(Index().string(), kJobPassword);
    EXPECT_TRUE(domains.OpenDB());
    domains.UpdateDomain(Info().UID, {{"IsAutoBackupSharedDrive", true}});
    domains.CloseDB();
    return id;
  }
  // A shared drive's detail carries the drive's name in UserEmail, so tests look drives up by name
  // and users by e-mail in the same map. If two rows had the same key, the first would be kept.
  std::map<std::string, BackupHistoryDetail> DetailsByEmail(int32_t bid) {
    std::map<std::string, BackupHistoryDetail> by_email;
    for (const BackupHistoryDetail& detail : Details(bid))
      by_email.emplace(detail.UserEmail.value_or(""), detail);
    return by_email;
  }
  // The run number the next run gets: `bid` - 1 is stored before it.
  void NextRunNumber(int32_t bid) {
    // Derives from the catalogue class only to reach its Database member and insert a row with a
    // chosen number.
    class Seeding : public catalogue::DBDomainBackup {
     public:
      using DBDomainBackup::DBDomainBackup;
      void Seed(int32_t bid) {
        // The doubled braces come out as single ones: for a next run number of 7 the statement
        // stores {_id: 6, Status: 10}.
        Database->Execute(
            fmt::format("INSERT INTO BackupHistoryDomain VALUES {{_id: {}, Status: 10}}", bid));
      }
    };
    Seeding db(Index().string(), Domain(), kJobPassword);
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    db.Seed(bid - 1);
    db.CloseDB();
  }
};

// With the clean-up lease taken, the run stays at the gate and tries again each virtual second.
// Several refusals must give a single warning, and a cancel there ends the run with an exception
// and no stored row.
TEST_F(RuvBackupJobTest, ARefusedRunWarnsOnceAndACancelWhileWaitingPushes25) {
  Prepare();
  NewLocalDomain();
  AddDomain();
  ASSERT_TRUE(jobs::RuvDataGate::TryAcquireCleanupLease());
  SysLogLines log;
  std::stop_source cancel;
  auto run = std::async(std::launch::async, [&] { RunJob(cancel.get_token()); });
  for (int i = 0; i < 5; ++i) {
    // Time moves only once the run is asleep. Advancing earlier could pass before the sleep
    // begins, and the run would then wait for a second that never comes.
    ASSERT_TRUE(Clock().AwaitSleepers(1));
    Clock().Advance(std::chrono::seconds(1));
  }
  // Waits for the next sleep, so that the cancel arrives during the wait and not between two
  // tries.
  ASSERT_TRUE(Clock().AwaitSleepers(1));
  cancel.request_stop();
  EXPECT_THROW(run.get(), host::OperationCanceledException);

  EXPECT_EQ(log.Count("warning|" + Domain() + ": Cleaning historical data now, backup is delayed"),
            1);
  EXPECT_TRUE(log.Has("error|" + Domain() + ": User cancelled"));
  // There is no 5 before the 25, because the run was never admitted.
  EXPECT_EQ(StatusPushes(), std::vector<int32_t>{25});
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(jobs::RuvDataGate::ActiveDataJobs(), 0);
}

// A run that has used up its 300 tries still may not write while the clean-up holds the catalogue.
// It keeps waiting, and stores its failure only once the gate lets it in.
TEST_F(RuvBackupJobTest, ThreeHundredRefusalsRecordAFailedRunBackupTimeOutOnceTheGateOpens) {
  Prepare();
  NewLocalDomain();
  AddDomain();
  ASSERT_TRUE(jobs::RuvDataGate::TryAcquireCleanupLease());
  SysLogLines log;
  auto run = std::async(std::launch::async, [&] { RunJob(); });
  // Well past the tries: the clean-up still holds the catalogue, so nothing may be written.
  for (int i = 0; i < 310; ++i) {
    ASSERT_TRUE(Clock().AwaitSleepers(1)) << i;
    Clock().Advance(std::chrono::seconds(1));
  }
  // After 310 refusals the run is still asleep at the gate, which makes the checks below stable:
  // nothing can be written while it sleeps.
  ASSERT_TRUE(Clock().AwaitSleepers(1));
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(StatusPushes().empty());
  EXPECT_EQ(jobs::RuvDataGate::ActiveDataJobs(), 0);
  jobs::RuvDataGate::ReleaseCleanupLease();
  // The release alone does not wake the run, which sleeps on virtual time. One more second lets it
  // try again, get in and record the failure.
  Clock().Advance(std::chrono::seconds(1));
  run.get();

  const catalogue::BackupHistoryDomain row = LastRun();
  EXPECT_EQ(row.Status, BackupRestoreStatus::Failed);
  EXPECT_EQ(row.StatusMsg.value_or(""), "Backup time out");
  EXPECT_EQ(row.ErrorCount, 1);
  const std::vector<catalogue::BackupHistoryError> errors = Errors(row.BID);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].AppName.value_or(""), "SYSTEM");
  EXPECT_EQ(errors[0].UserEmail.value_or(""), AdminEmail());
  EXPECT_EQ(errors[0].Message.value_or(""), "Backup time out");
  // Only the final 20 is pushed; a run that timed out never reports itself as processing.
  EXPECT_EQ(StatusPushes(), std::vector<int32_t>{20});
  EXPECT_TRUE(log.Has("error|" + Domain() + ": Backup time out"));
  EXPECT_EQ(log.Count("warning|" + Domain() + ": Cleaning historical data now, backup is delayed"),
            1);
  EXPECT_EQ(jobs::RuvDataGate::ActiveDataJobs(), 0);
}

// Cancels in the stretch between the last counted try and the opening of the gate. The cancel
// takes precedence over the time-out: 25 is pushed in place of 20, and no failed row is stored.
TEST_F(RuvBackupJobTest, ACancelAfterTheTriesWritesNothingAndPushes25) {
  Prepare();
  NewLocalDomain();
  AddDomain();
  ASSERT_TRUE(jobs::RuvDataGate::TryAcquireCleanupLease());
  std::stop_source cancel;
  auto run = std::async(std::launch::async, [&] { RunJob(cancel.get_token()); });
  // 305 refusals are past the 300 tries, so the time-out is already settled when the cancel comes.
  for (int i = 0; i < 305; ++i) {
    ASSERT_TRUE(Clock().AwaitSleepers(1)) << i;
    Clock().Advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(Clock().AwaitSleepers(1));
  cancel.request_stop();
  EXPECT_THROW(run.get(), host::OperationCanceledException);
  EXPECT_EQ(StatusPushes(), std::vector<int32_t>{25});
  jobs::RuvDataGate::ReleaseCleanupLease();
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(jobs::RuvDataGate::ActiveDataJobs(), 0);
}

// Each of four users gets one pair of application results, and the run combines them first into a
// status for the user and then into one for the run.
TEST_F(RuvBackupJobTest, AUserTakesTheStatusRuleOverItsApplications) {
  Prepare();
  std::vector<std::string> users = GoogleDomain(4, {GOOGLE_APP::DRIVES, GOOGLE_APP::GMAIL});
  struct Case {
    int32_t drive;
    int32_t gmail;
    BackupRestoreStatus status;
    const char* text;
  };
  // One cancelled application is enough to make the user cancelled, even beside a success. Only
  // failures give Failed, while a failure beside a full or partial success (10 or 15) gives a
  // partial success.
  const Case cases[] = {
      {10, 20, BackupRestoreStatus::FinishedWithErrors, "Partial success"},
      {20, 20, BackupRestoreStatus::Failed, "Failed"},
      {10, 25, BackupRestoreStatus::Cancelled, "User cancelled"},
      {15, 20, BackupRestoreStatus::FinishedWithErrors, "Partial success"},
  };
  for (size_t i = 0; i < users.size(); ++i) {
    Script(users[i], GOOGLE_APP::DRIVES, {.Status = cases[i].drive});
    Script(users[i], GOOGLE_APP::GMAIL, {.Status = cases[i].gmail});
  }
  RunJob();

  const catalogue::BackupHistoryDomain row = LastRun();
  std::map<std::string, BackupHistoryDetail> details = DetailsByEmail(row.BID);
  for (size_t i = 0; i < users.size(); ++i) {
    const std::string what = std::to_string(cases[i].drive) + "+" + std::to_string(cases[i].gmail);
    ASSERT_TRUE(details.contains(users[i])) << what;
    EXPECT_EQ(details[users[i]].Status, cases[i].status) << what;
    EXPECT_EQ(details[users[i]].StatusMsg.value_or(""), cases[i].text) << what;
  }
  // The same precedence holds one level up: the third user is cancelled, so the whole run is,
  // although all four users are counted as done.
  EXPECT_EQ(row.Status, BackupRestoreStatus::Cancelled);
  EXPECT_EQ(row.StatusMsg.value_or(""), "User cancelled");
  EXPECT_EQ(row.UserCount, 4);
  EXPECT_EQ(row.DoneUserCount, 4);
  EXPECT_EQ(StatusPushes(), (std::vector<int32_t>{5, 25}));
}

// An empty selection is not an error. The run is stored, goes from 5 to 10 and makes no task.
TEST_F(RuvBackupJobTest, NoUsersAndNoSharedDrivesIsASuccessThatLeavesTheTempFolders) {
  Prepare();
  GoogleDomain(0);
  // A file in the temp folder of the administrator, who is not selected. It must survive, since
  // this run has no user or drive whose temp files it would clear.
  const fs::path kept = Index() / Domain() / UserId(AdminEmail()) / "temp" / "left.tmp";
  fs::create_directories(kept.parent_path());
  std::ofstream(kept) << "x";
  SysLogLines log;
  RunJob();

  const catalogue::BackupHistoryDomain row = LastRun();
  EXPECT_EQ(row.Status, BackupRestoreStatus::Success);
  EXPECT_EQ(row.StatusMsg.value_or(""), "Success");
  EXPECT_EQ(row.UserCount, 0);
  EXPECT_TRUE(Made().empty());
  EXPECT_TRUE(log.Has(fmt::format("info|#B{:04d} {}: No User & Shared Drives selected for backup",
                                  row.BID, Domain())));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(StatusPushes(), (std::vector<int32_t>{5, 10}));
}

// With one place the tasks run one after another, so the level raised by the first is known before
// the second would start. The drive that ran keeps its own success, as the level stops later tasks
// without changing the result of the one that raised it.
TEST_F(RuvBackupJobTest, ACriticalErrorSkipsEveryLaterTaskAndASkippedDriveCountsFailed) {
  Prepare(/*threads=*/1);
  std::vector<std::string> users = GoogleDomain(1);
  SharedDrive("Drive A");
  SharedDrive("Drive B");
  // Whichever drive runs first reports a failed request: nothing after it may start.
  for (const char* name : {"Drive A", "Drive B"})
    Script(name, GOOGLE_APP::SHAREDDRIVES, {.Status = 10, .Level = 30});
  SysLogLines log;
  RunJob();

  const std::vector<std::string> made = Made();
  ASSERT_EQ(made.size(), 1u) << "only the first task runs";
  // Entries look like "Drive A/SHAREDDRIVES", so the part before the slash is the name. The test
  // does not assume which drive runs first.
  const std::string first = made[0].substr(0, made[0].find('/'));
  const std::string skipped = first == "Drive A" ? "Drive B" : "Drive A";
  const catalogue::BackupHistoryDomain row = LastRun();
  std::map<std::string, BackupHistoryDetail> details = DetailsByEmail(row.BID);
  EXPECT_EQ(details[first].Status, BackupRestoreStatus::Success);
  EXPECT_EQ(details[skipped].Status, BackupRestoreStatus::Failed);
  EXPECT_EQ(details[skipped].StatusMsg.value_or(""), "Skipped due previous critical error");
  EXPECT_EQ(details[skipped].ErrorCount, 1);
  // All of this user's applications were skipped, which counts as failed just as for the skipped
  // drive.
  EXPECT_EQ(details[users[0]].Status, BackupRestoreStatus::Failed);
  EXPECT_TRUE(log.Has(fmt::format("trace|#B{:04d} {}: SHAREDDRIVE: All = ALL | DOMAIN, return",
                                  row.BID, Domain())));
  EXPECT_EQ(log.Count(fmt::format("trace|#B{:04d} {}: CALENDARS: All = ALL | DOMAIN, return",
                                  row.BID, Domain())),
            1);

  // The skipped drive leaves an error row, whereas the user's skipped applications leave only
  // trace lines. The run's error count is therefore 1.
  std::vector<catalogue::BackupHistoryError> errors = Errors(row.BID);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].AppName.value_or(""), "SHAREDDRIVES");
  EXPECT_EQ(errors[0].UserEmail.value_or(""), skipped);
  EXPECT_EQ(errors[0].Message.value_or(""), "Skipped due previous critical error");
  EXPECT_EQ(row.ErrorCount, 1);
  // A skipped drive still counts as done, so both drives appear in the done count although only
  // one ran.
  EXPECT_EQ(row.TeamDriveCount, 2);
  EXPECT_EQ(row.DoneTeamDriveCount, 2);
  EXPECT_EQ(row.Status, BackupRestoreStatus::FinishedWithErrors);
}

// Here level 20 is already enough to skip the second drive. No user is selected, so the skipped
// drive alone has to turn the run into a partial success.
TEST_F(RuvBackupJobTest, ASkippedDriveKeepsARunOfOneGoodDriveFromSayingSuccess) {
  Prepare(/*threads=*/1);
  GoogleDomain(0);
  SharedDrive("Drive A");
  SharedDrive("Drive B");
  for (const char* name : {"Drive A", "Drive B"})
    Script(name, GOOGLE_APP::SHAREDDRIVES, {.Status = 10, .Level = 20});
  RunJob();
  const catalogue::BackupHistoryDomain row = LastRun();
  EXPECT_EQ(row.Status, BackupRestoreStatus::FinishedWithErrors);
  EXPECT_EQ(row.StatusMsg.value_or(""), "Partial success");
}

// The second user's detail row is occupied beforehand, so the run cannot insert its own. That user
// must get no task, because there would be no row to hold the result, while the other user is
// backed up normally.
TEST_F(RuvBackupJobTest, AUserWhoseDetailCannotBeStoredGetsNoTasksAndCountsFailed) {
  Prepare();
  std::vector<std::string> users = GoogleDomain(2, {GOOGLE_APP::CALENDARS});
  {
    // The run will be number 1; a row for the same run and user is refused.
    catalogue::DBDomainBackup db(Index().string(), Domain(), kJobPassword);
    ASSERT_TRUE(db.OpenDB());
    BackupHistoryDetail taken;
    // The pair of run number and related id is what collides. The number is a prediction, which
    // the later check of row.BID confirms; with any other number there would be no collision.
    taken.BID = 1;
    taken.RelatedID = UserId(users[1]);
    ASSERT_GT(db.InsertDetailHistory(taken), 0);
    db.CloseDB();
  }
  RunJob();

  const catalogue::BackupHistoryDomain row = LastRun();
  ASSERT_EQ(row.BID, 1);
  EXPECT_EQ(Made(), std::vector<std::string>{users[0] + "/CALENDARS"});
  EXPECT_EQ(row.Status, BackupRestoreStatus::FinishedWithErrors);
  // The user without a detail is left out of both counts and shows only as an error, which still
  // lowers the run to a partial success.
  EXPECT_EQ(row.UserCount, 1);
  EXPECT_EQ(row.DoneUserCount, 1);
  EXPECT_EQ(row.ErrorCount, 1);
  std::vector<catalogue::BackupHistoryError> errors = Errors(row.BID);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].UserID.value_or(""), UserId(users[1]));
  EXPECT_EQ(errors[0].UserEmail.value_or(""), users[1]);
  EXPECT_TRUE(errors[0].Message.value_or("").starts_with("Backup detail could not be saved: "))
      << errors[0].Message.value_or("");
}

// No key is written to the catalogue root or to the storage, so the run tries to restore the file
// and fails. The domain is a local one, as the run ends before it needs the directory.
TEST_F(RuvBackupJobTest, ACredentialFileLostLocallyAndInTheStorageFailsTheRun) {
  Prepare();
  NewLocalDomain();
  AddDomain(/*write_key=*/false);
  SysLogLines log;
  RunJob();

  const catalogue::BackupHistoryDomain row = LastRun();
  EXPECT_EQ(row.Status, BackupRestoreStatus::Failed);
  EXPECT_EQ(row.StatusMsg.value_or(""), "Google credential file lost");
  EXPECT_EQ(row.ErrorCount, 1);
  std::vector<catalogue::BackupHistoryError> errors = Errors(row.BID);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].AppName.value_or(""), "SYSTEM");
  EXPECT_EQ(errors[0].UserType.value_or(""), "system");
  EXPECT_EQ(errors[0].UserEmail.value_or(""), AdminEmail());
  EXPECT_EQ(errors[0].Message.value_or(""), "Google credential file lost");
  EXPECT_TRUE(log.Has(fmt::format("warning|#B{:04d} {}: Restore JWT file", row.BID, Domain())));
  // The run was admitted and reported 5 before the missing file was found, unlike a time-out at
  // the gate, which pushes 20 alone.
  EXPECT_EQ(StatusPushes(), (std::vector<int32_t>{5, 20}));
}

// The key at the target can be read, so a refusal can only come from where the name leads, not
// from a lost file.
TEST_F(RuvBackupJobTest, ACredentialFileNamedOutsideTheCatalogueIsRefusedUntouched) {
  Prepare();
  // A readable key lies outside the catalogue root, where each name below would lead.
  const fs::path outside = Index().parent_path() / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(storage::MirtFileHelper().MirtWriteJwtContentAsync(R"({"type":"service_account"})",
                                                                 (outside / "jwt.json").string()));
  // Makes "link/jwt.json" look like a path inside the root while it really ends in the outside
  // folder.
  fs::create_directory_symlink(outside, Index() / "link");
  // The names cover a step to the parent, an absolute path (joining one to the root yields the
  // absolute path itself), a symbolic link, a parent step hidden behind another folder, and no
  // name at all.
  for (const std::string& name :
       {std::string("../outside/jwt.json"), (outside / "jwt.json").string(),
        std::string("link/jwt.json"), std::string("a/../../outside/jwt.json"), std::string("")}) {
    NewLocalDomain();
    Info().JwtJsonFile = name;
    AddDomain(/*write_key=*/false);
    SysLogLines log;
    RunJob();
    const catalogue::BackupHistoryDomain row = LastRun();
    EXPECT_EQ(row.Status, BackupRestoreStatus::Failed) << name;
    EXPECT_EQ(row.StatusMsg.value_or(""), "Invalid Google credential file") << name;
    // No restore is even attempted, which shows that the name is refused before the run goes
    // looking for the file.
    EXPECT_FALSE(log.Has(fmt::format("warning|#B{:04d} {}: Restore JWT file", row.BID, Domain())))
        << name;
  }
}

// Seven is padded to #B0007, and 12345 keeps all five digits: four is a minimum, not a limit.
TEST_F(RuvBackupJobTest, TheRunNumberHasAtLeastFourDigitsInTheLogPrefix) {
  Prepare();
  for (int32_t bid : {7, 12345}) {
    // A new domain for each number, so that every seeded row goes into a history of its own. The
    // missing key ends the run early, after the lines with the prefix have been written.
    NewLocalDomain();
    AddDomain(/*write_key=*/false);
    NextRunNumber(bid);
    SysLogLines log;
    RunJob();
    ASSERT_EQ(LastRun().BID, bid);
    const std::string prefix = (bid == 7 ? "#B0007 " : "#B12345 ") + Domain() + ": ";
    EXPECT_TRUE(log.Has("warning|" + prefix + "Restore JWT file")) << bid;
    EXPECT_TRUE(log.Has("info|" + prefix + "Backup completed: Failed")) << bid;
    // The starting line bears only the domain name, without a run number.
    EXPECT_TRUE(log.Has("info|" + Domain() + ": Starting backup...")) << bid;
  }
}

// Tells figures of one run from running totals. The detail and the run row hold what a single run
// added, while the user and the domain add up over both runs.
TEST_F(RuvBackupJobTest, DriveBytesGoToTheDetailTheUserAndTheDomain) {
  Prepare();
  std::vector<std::string> users = GoogleDomain(2);
  Script(users[0], GOOGLE_APP::DRIVES, {.Items = 3, .FileUsed = 1000, .DBUsed = 200});
  RunJob();
  // Read between the two runs, to show that the domain's totals first equal one run and then
  // double.
  const catalogue::DomainInfo after_one = StoredDomain();
  RunJob();

  const catalogue::BackupHistoryDomain row = LastRun();
  BackupHistoryDetail detail = DetailsByEmail(row.BID)[users[0]];
  EXPECT_EQ(detail.DriveTotalSize, 1200);
  EXPECT_EQ(detail.DriveFileCount, 3);
  EXPECT_EQ(row.DriveTotalSize, 1200);
  std::optional<catalogue::BackupUser> user = StoredUser(users[0]);
  ASSERT_TRUE(user.has_value());
  // Two runs of 1000 file bytes and 200 database bytes give 2000 and 400 here, while the run row
  // above stays at 1000 + 200 = 1200.
  EXPECT_EQ(user->DriveFileUsed, 2000);
  EXPECT_EQ(user->DriveDBUsed, 400);
  EXPECT_EQ(StoredUser(users[1])->TotalUsed(), 0);
  EXPECT_EQ(after_one.FileUsed, 1000);
  EXPECT_EQ(after_one.DBUsed, 200);
  EXPECT_EQ(after_one.TotalUsed, 1200);
  const catalogue::DomainInfo after_two = StoredDomain();
  EXPECT_EQ(after_two.FileUsed, 2000);
  EXPECT_EQ(after_two.DBUsed, 400);
  EXPECT_EQ(after_two.TotalUsed, 2400);
}

// Every task reports different figures and three run at once, so a value added twice, lost or put
// in the wrong column changes a sum.
TEST_F(RuvBackupJobTest, TheRunRowIsTheSumOfItsDetailsAndTheTempFilesGo) {
  Prepare(/*threads=*/3);
  std::vector<std::string> users = GoogleDomain(3);
  std::vector<std::string> drives = {SharedDrive("Drive A"), SharedDrive("Drive B")};
  // Runs from 1 to 15 over three users with five applications each. The figures grow with it: task
  // 7 reports partial success (15), 7 items, 7000 and 70 bytes, one error and a duration of 3.
  int32_t n = 0;
  for (const std::string& user : users) {
    for (GOOGLE_APP app : kAllApps) {
      ++n;
      Script(user, app,
             {.Status = n % 7 == 0 ? 15 : 10,
              .Items = n,
              .FileUsed = 1000 * n,
              .DBUsed = 10 * n,
              .Errors = n % 3,
              .Duration = n % 4});
    }
  }
  Script("Drive A", GOOGLE_APP::SHAREDDRIVES,
         {.Items = 40, .FileUsed = 7000, .DBUsed = 70, .Errors = 2, .Duration = 5});
  Script("Drive B", GOOGLE_APP::SHAREDDRIVES, {.Items = 50, .FileUsed = 9000, .DBUsed = 90});
  std::vector<fs::path> temp_files;
  for (const std::string& user : users)
    temp_files.push_back(Index() / Domain() / UserId(user) / "temp" / "part.tmp");
  for (const std::string& id : drives)
    temp_files.push_back(Index() / Domain() / "teamdrives" / id / "temp" / "part.tmp");
  for (const fs::path& file : temp_files) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  RunJob();

  const catalogue::BackupHistoryDomain row = LastRun();
  // The expected row is built from the stored details, so the checks below compare two things the
  // run wrote separately.
  catalogue::BackupHistoryDomain sum;
  for (const BackupHistoryDetail& detail : Details(row.BID)) {
    // Users and shared drives use the same drive columns in a detail but separate ones in the run
    // row, so the type decides where each value is added.
    const bool drive = detail.RelatedType == catalogue::BackupRelatedType::TeamDrive;
    (drive ? sum.DoneTeamDriveCount : sum.DoneUserCount) += 1;
    (drive ? sum.TeamDriveFileCount : sum.DriveFileCount) += detail.DriveFileCount;
    (drive ? sum.TeamDriveTotalSize : sum.DriveTotalSize) += detail.DriveTotalSize;
    sum.MailCount += detail.MailCount;
    sum.MailTotalSize += detail.MailTotalSize;
    sum.CalendarCount += detail.CalendarCount;
    sum.CalendarTotalSize += detail.CalendarTotalSize;
    sum.TaskCount += detail.TaskCount;
    sum.TaskTotalSize += detail.TaskTotalSize;
    sum.ContactCount += detail.ContactCount;
    sum.ContactTotalSize += detail.ContactTotalSize;
    sum.TotalCount += detail.TotalCount();
    sum.TotalSize += detail.TotalSize();
    sum.ErrorCount += detail.ErrorCount;
    sum.Duration += detail.Duration;
  }
  EXPECT_EQ(row.UserCount, 3);
  EXPECT_EQ(row.TeamDriveCount, 2);
  EXPECT_EQ(row.DoneUserCount, sum.DoneUserCount);
  EXPECT_EQ(row.DoneTeamDriveCount, sum.DoneTeamDriveCount);
  EXPECT_EQ(row.TeamDriveFileCount, sum.TeamDriveFileCount);
  EXPECT_EQ(row.TeamDriveTotalSize, sum.TeamDriveTotalSize);
  EXPECT_EQ(row.DriveFileCount, sum.DriveFileCount);
  EXPECT_EQ(row.DriveTotalSize, sum.DriveTotalSize);
  EXPECT_EQ(row.MailCount, sum.MailCount);
  EXPECT_EQ(row.MailTotalSize, sum.MailTotalSize);
  EXPECT_EQ(row.CalendarCount, sum.CalendarCount);
  EXPECT_EQ(row.CalendarTotalSize, sum.CalendarTotalSize);
  EXPECT_EQ(row.TaskCount, sum.TaskCount);
  EXPECT_EQ(row.TaskTotalSize, sum.TaskTotalSize);
  EXPECT_EQ(row.ContactCount, sum.ContactCount);
  EXPECT_EQ(row.ContactTotalSize, sum.ContactTotalSize);
  EXPECT_EQ(row.TotalCount, sum.TotalCount);
  EXPECT_EQ(row.TotalSize, sum.TotalSize);
  EXPECT_EQ(row.ErrorCount, sum.ErrorCount);
  EXPECT_EQ(row.Duration, sum.Duration);
  // Every error row is counted once, and the figures are the scripts' own.
  EXPECT_EQ(static_cast<int32_t>(Errors(row.BID).size()), row.ErrorCount);
  // The user tasks report 1 + 2 + ... + 15 = 120 items and the drives 40 + 50 = 90, which makes
  // 210.
  EXPECT_EQ(row.TotalCount, 15 * 16 / 2 + 90);
  // Each unit of n stands for 1000 + 10 = 1010 bytes, so the users give 1010 * 120 = 121200. With
  // 7070 and 9090 for the drives the total is 137360.
  EXPECT_EQ(row.TotalSize, 1010 * (15 * 16 / 2) + 7070 + 9090);
  EXPECT_EQ(row.Status, BackupRestoreStatus::FinishedWithErrors);
  EXPECT_EQ(StoredDomain().TotalUsed, row.TotalSize);
  // The clearing empties the temp folders but keeps the folders themselves.
  for (const fs::path& file : temp_files) {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_directory(file.parent_path())) << file;
  }
}

// A cancelled run must not wait for a place in the bulkhead merely to report that it was
// cancelled. The running task holds the only place and refuses to end until the others have
// reported.
TEST_F(RuvBackupJobTest, ACancelLetsTheQueuedTasksGoAtOnceWithoutMakingThem) {
  Prepare(/*threads=*/1);
  std::vector<std::string> users = GoogleDomain(1);
  const std::vector<std::string> names = {"Drive A", "Drive B", "Drive C"};
  for (const std::string& name : names)
    SharedDrive(name);
  std::stop_source cancel;
  SysLogLines log;
  // exchange returns true to the first caller only, so just one task cancels and waits, whichever
  // drive that turns out to be.
  std::atomic<bool> first{true};
  auto completed = [&](const std::string& who) {
    // Compared as a whole message, so the two spaces after the colon and the one at the end
    // matter. The number is 1 because this is the domain's first run.
    return fmt::format("#B0001 {}:  {} backup completed: User cancelled ", Domain(), who);
  };
  // The first task holds the one place until every queued body has ended: none could, were
  // they still waiting for the place.
  for (const std::string& name : names) {
    Script(name, GOOGLE_APP::SHAREDDRIVES, {.During = [&, name](std::stop_token) {
             if (!first.exchange(false))
               return;
             // The stop comes from inside the running task, at a moment when the other bodies are
             // still queued for the single place.
             cancel.request_stop();
             for (const std::string& other : names) {
               if (other != name) {
                 EXPECT_TRUE(log.AwaitMessage(completed(other), 1));
               }
             }
             EXPECT_TRUE(log.AwaitMessage(completed(users[0]), 1));
           }});
  }
  RunJob(cancel.get_token());

  const std::vector<std::string> made = Made();
  // The factory records each task it makes, so one entry proves that the cancelled bodies ended
  // without asking for a task.
  ASSERT_EQ(made.size(), 1u) << "no task is made for a body cancelled in the queue";
  const std::string ran = made[0].substr(0, made[0].find('/'));
  const catalogue::BackupHistoryDomain row = LastRun();
  std::map<std::string, BackupHistoryDetail> details = DetailsByEmail(row.BID);
  for (const std::string& name : names) {
    if (name == ran)
      continue;
    EXPECT_EQ(details[name].Status, BackupRestoreStatus::Cancelled) << name;
    EXPECT_EQ(details[name].StatusMsg.value_or(""), "User cancelled") << name;
  }
  EXPECT_EQ(details[users[0]].Status, BackupRestoreStatus::Cancelled);
  EXPECT_EQ(row.Status, BackupRestoreStatus::Cancelled);
  EXPECT_EQ(row.StatusMsg.value_or(""), "User cancelled");
  // Drives cancelled in the queue count as done, like the one that ran.
  EXPECT_EQ(row.DoneTeamDriveCount, 3);
  EXPECT_EQ(StatusPushes(), (std::vector<int32_t>{5, 25}));
  EXPECT_EQ(jobs::RuvDataGate::ActiveDataJobs(), 0);
}

// Copies the catalogue from inside a running task and afterwards opens each copy as if the process
// had died there. The run itself goes on and succeeds; only the copies are repaired.
TEST_F(RuvBackupJobTest, AKillWhileATaskRunsLeavesRowsTheRepairCloses) {
  Prepare(/*threads=*/1);
  std::vector<std::string> users = GoogleDomain(1, {GOOGLE_APP::CALENDARS, GOOGLE_APP::GMAIL});
  SharedDrive("Drive A");
  // The catalogue as a kill at that moment leaves it: the files between two writes.
  auto image_at = [&](const std::string& moment) {
    return [this, moment](std::stop_token) {
      // The copy keeps the layout of a root with a folder for the domain, so the catalogue class
      // can open it with the copy's folder as its root.
      const fs::path image = Index().parent_path() / moment / Domain();
      fs::create_directories(image);
      for (const auto& entry : fs::directory_iterator(Index() / Domain())) {
        const std::string file = entry.path().filename();
        // Only files whose names start with "backup" are taken, which is all the history reader
        // below opens.
        if (file.starts_with("backup"))
          fs::copy_file(entry.path(), image / file);
      }
    };
  };
  Script("Drive A", GOOGLE_APP::SHAREDDRIVES, {.During = image_at("drive")});
  Script(users[0], GOOGLE_APP::GMAIL, {.During = image_at("gmail")});
  RunJob();
  EXPECT_EQ(LastRun().Status, BackupRestoreStatus::Success);

  struct Case {
    const char* moment;
    std::string running;              // the detail of the task that was running
    std::optional<std::string> done;  // a detail finished before
  };
  // The shared drive runs before the user's applications, so its detail is unfinished in the first
  // copy and already finished in the second.
  for (const Case& c :
       {Case{"drive", "Drive A", std::nullopt}, Case{"gmail", users[0], "Drive A"}}) {
    catalogue::DBDomainBackup killed((Index().parent_path() / c.moment).string(), Domain(),
                                     kJobPassword);
    ASSERT_TRUE(killed.OpenDB()) << killed.LastErrorMsg();
    killed.RowsPerPage = 1000;
    // Picks the runs that are pending (0) or processing (5), the ones a kill leaves open.
    std::vector<catalogue::BackupHistoryDomain> open =
        killed.GetDomainHistory("Status= 5 OR Status = 0", {}, 1, "", false);
    ASSERT_EQ(open.size(), 1u) << c.moment << ": the run row is stored before any task";
    EXPECT_EQ(open[0].Status, BackupRestoreStatus::Processing) << c.moment;
    std::map<std::string, BackupHistoryDetail> before;
    for (const BackupHistoryDetail& detail :
         killed.GetBackupDetails(open[0].BID, "", false, 1).Rows)
      before.emplace(detail.UserEmail.value_or(""), detail);
    ASSERT_TRUE(before.contains(c.running)) << c.moment << ": a row is stored before its task";
    // Either status is accepted, since the copy may be taken before or after the detail moves on
    // from pending.
    EXPECT_TRUE(before[c.running].Status == BackupRestoreStatus::Pending ||
                before[c.running].Status == BackupRestoreStatus::Processing)
        << c.moment;

    // The repair also updates the row passed by pointer, so open[0] shows the new status. The
    // details are separate copies and have to be read again.
    ASSERT_TRUE(killed.FixBackupHistory(AdminEmail(), &open[0])) << c.moment;
    EXPECT_EQ(open[0].Status, BackupRestoreStatus::Failed) << c.moment;
    std::map<std::string, BackupHistoryDetail> after;
    for (const BackupHistoryDetail& detail :
         killed.GetBackupDetails(open[0].BID, "", false, 1).Rows)
      after.emplace(detail.UserEmail.value_or(""), detail);
    EXPECT_EQ(after[c.running].Status, BackupRestoreStatus::Failed) << c.moment;
    if (c.done) {
      // The repair closes only what was open; a detail that had finished keeps its success.
      EXPECT_EQ(after[*c.done].Status, BackupRestoreStatus::Success) << c.moment;
    }
    killed.CloseDB();
  }
}

// A run's row and its detail rows (by e-mail) as stored at one moment.
struct StoredRun {
  catalogue::BackupHistoryDomain row;
  std::map<std::string, BackupHistoryDetail> details;
};

// Reads a run in one transaction, so that no group is stored between its row and its details.
class RunReader : public catalogue::DBDomainBackup {
 public:
  using DBDomainBackup::DBDomainBackup;
  StoredRun Read(int32_t bid) {
    RowsPerPage = 100000;
    return InTransaction([&] {
      StoredRun run;
      // Without a matching row, run.row keeps its default values, so a caller's condition on the
      // counts simply does not hold yet.
      for (const catalogue::BackupHistoryDomain& row :
           GetDomainHistory("BID = @0", {docdb::BsonValue(bid)}, 1, "", false))
        run.row = row;
      for (const BackupHistoryDetail& detail : GetBackupDetails(bid, "", false, 1).Rows)
        run.details.emplace(detail.UserEmail.value_or(""), detail);
      return run;
    });
  }
};

// The last run as stored, read again until `reached` holds of it: none when it never does (a
// guard against a hang, not a time limit).
template <class Reached>
std::optional<StoredRun> AwaitStoredRun(const fs::path& index, const std::string& domain,
                                        Reached reached) {
  // Real time, because the run's clock is virtual and would not move while a task sits in this
  // loop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    // Each pass opens the catalogue anew and closes it before the condition is checked, so nothing
    // is held open while the run writes its next group.
    RunReader reader(index.string(), domain, kJobPassword);
    if (!reader.OpenDB())
      return std::nullopt;
    std::vector<catalogue::BackupHistoryDomain> runs =
        reader.GetDomainHistory("Status= 5", {}, 1, "", false);
    // Exactly one run must be processing. With none or several there is no telling which one to
    // read, so the wait ends at once instead of lasting the full minute.
    if (runs.size() != 1)
      return std::nullopt;
    StoredRun run = reader.Read(runs[0].BID);
    reader.CloseDB();
    if (reached(run))
      return run;
    std::this_thread::yield();
  }
  return std::nullopt;
}

// The last task stays in During until the history shows a full group, which proves that groups are
// stored during the run and not at its end.
TEST_F(RuvBackupJobTest, AFullGroupOfUsersIsStoredWithItsSumsWhileTasksStillRun) {
  Prepare(/*threads=*/1);
  const int32_t group = static_cast<int32_t>(jobs::RuvBackupJob::kUserGroupSize);
  // The 44 users beyond a full group make sure that tasks are still left to run once the first
  // group is complete.
  const int32_t count = group + 44;
  std::vector<std::string> users = GoogleDomain(count, {GOOGLE_APP::CALENDARS});
  std::atomic<int32_t> started{0};
  std::optional<StoredRun> seen;
  for (int32_t i = 0; i < count; ++i) {
    Script(users[i], GOOGLE_APP::CALENDARS, {.Items = i + 1, .During = [&](std::stop_token) {
                                               // True only in the task that starts last. With one
                                               // place all the other tasks have ended by then, so
                                               // their users can be stored while this one waits.
                                               if (++started == count) {
                                                 seen = AwaitStoredRun(
                                                     Index(), Domain(), [&](const StoredRun& run) {
                                                       // At least a group, not exactly one, because more
                                                       // finished users may have been stored by the time
                                                       // the row is read.
                                                       return run.row.DoneUserCount >= group;
                                                     });
                                               }
                                             }});
  }
  RunJob();

  ASSERT_TRUE(seen) << "no group was stored while the last task ran";
  int32_t done = 0;
  int64_t items = 0;
  for (const auto& [email, detail] : seen->details) {
    // A detail still processing belongs to the running task or to a finished user whose group is
    // not stored yet; neither may be in the sums of the run row.
    if (detail.Status == BackupRestoreStatus::Processing)
      continue;
    EXPECT_EQ(detail.Status, BackupRestoreStatus::Success) << email;
    ++done;
    items += detail.CalendarCount;
  }
  EXPECT_EQ(static_cast<int32_t>(seen->details.size()), count)
      << "every detail row is stored before its task";
  EXPECT_LT(done, count);
  // The row and the details were read in one transaction, so the counts must match exactly. A
  // difference would mean that a group and its sums are not stored together.
  EXPECT_EQ(seen->row.DoneUserCount, done) << "the run row holds exactly the stored users";
  EXPECT_EQ(seen->row.CalendarCount, items);
  EXPECT_EQ(seen->row.TotalCount, items);

  const catalogue::BackupHistoryDomain row = LastRun();
  EXPECT_EQ(row.Status, BackupRestoreStatus::Success);
  EXPECT_EQ(row.UserCount, count);
  EXPECT_EQ(row.DoneUserCount, count);
  // User i reports i + 1 items, so the sum is 1 + 2 + ... + count. With four users that would be 1
  // + 2 + 3 + 4 = 4 * 5 / 2 = 10.
  EXPECT_EQ(row.CalendarCount, count * (count + 1) / 2);
  for (const BackupHistoryDetail& detail : Details(row.BID))
    EXPECT_EQ(detail.Status, BackupRestoreStatus::Success) << detail.UserEmail.value_or("");
}

// Two users are too few to rely on a group filling up, so the first must be stored by itself while
// the second task is still waiting for exactly that.
TEST_F(RuvBackupJobTest, AFinishedUserIsStoredWithinAGroupsAgeWhileAnotherStillRuns) {
  Prepare(/*threads=*/1);
  std::vector<std::string> users = GoogleDomain(2, {GOOGLE_APP::CALENDARS});
  std::optional<StoredRun> seen;
  std::atomic<bool> first{true};
  for (const std::string& user : users) {
    Script(user, GOOGLE_APP::CALENDARS, {.Items = 3, .During = [&](std::stop_token) {
                                           // The first task returns at once and its user finishes;
                                           // the second waits for that user's row to appear.
                                           if (first.exchange(false))
                                             return;
                                           seen = AwaitStoredRun(
                                               Index(), Domain(), [](const StoredRun& run) {
                                                 return run.row.DoneUserCount == 1;
                                               });
                                         }});
  }
  RunJob();

  const std::vector<std::string> made = Made();
  ASSERT_EQ(made.size(), 2u);
  // With one place the tasks are made in the order they run, so the first entry is the finished
  // user and the second the one that was still running.
  const std::string done = made[0].substr(0, made[0].find('/'));
  const std::string running = made[1].substr(0, made[1].find('/'));
  ASSERT_TRUE(seen) << "the finished user waited for the end of the run";
  EXPECT_EQ(seen->details[done].Status, BackupRestoreStatus::Success);
  EXPECT_EQ(seen->details[done].CalendarCount, 3);
  EXPECT_EQ(seen->details[running].Status, BackupRestoreStatus::Processing);
  EXPECT_EQ(seen->row.CalendarCount, 3);
  EXPECT_EQ(DetailsByEmail(LastRun().BID)[running].Status, BackupRestoreStatus::Success);
}

// One user's detail row is deleted while its task runs, so storing its result finds nothing to
// update. The loss must stay with that user and not take the others of its group along.
TEST_F(RuvBackupJobTest, AUserWhoseDetailVanishedCountsFailedAndTheRestOfItsGroupIsStored) {
  Prepare(/*threads=*/1);
  std::vector<std::string> users = GoogleDomain(3, {GOOGLE_APP::CALENDARS});
  class Deleting : public catalogue::DBDomainBackup {
   public:
    using DBDomainBackup::DBDomainBackup;
    void DeleteDetail(const std::string& related_id) {
      // Uses the inherited Database member, as no method for removing a single detail is used
      // here. The related id of a user's detail is the user's id.
      Database->Execute("DELETE BackupHistoryDetail WHERE RelatedID = @0",
                        std::vector<std::optional<docdb::BsonValue>>{docdb::BsonValue(related_id)});
    }
  };
  std::atomic<int32_t> started{0};
  std::string vanished;
  for (const std::string& user : users) {
    Script(user, GOOGLE_APP::CALENDARS, {.Items = 5, .During = [&, user](std::stop_token) {
                                           // Only the second task to start deletes its row, so one
                                           // user comes before it and one after. The name is noted
                                           // because the order of the users is not fixed.
                                           if (++started != 2)
                                             return;
                                           vanished = user;
                                           Deleting db(Index().string(), Domain(), kJobPassword);
                                           ASSERT_TRUE(db.OpenDB());
                                           db.DeleteDetail(UserId(user));
                                           db.CloseDB();
                                         }});
  }
  RunJob();

  const catalogue::BackupHistoryDomain row = LastRun();
  std::map<std::string, BackupHistoryDetail> details = DetailsByEmail(row.BID);
  ASSERT_FALSE(vanished.empty());
  EXPECT_FALSE(details.contains(vanished));
  for (const std::string& user : users) {
    if (user != vanished) {
      EXPECT_EQ(details[user].Status, BackupRestoreStatus::Success) << user;
    }
  }
  EXPECT_EQ(row.Status, BackupRestoreStatus::FinishedWithErrors);
  EXPECT_EQ(row.UserCount, 3);
  // Three users were taken into the run but only two stored. The third appears in the error count
  // instead.
  EXPECT_EQ(row.DoneUserCount, 2);
  // Two stored users with 5 items each. A group stored again after the failure without taking back
  // its first sums would give more than 10.
  EXPECT_EQ(row.CalendarCount, 10) << "each stored user counted once";
  EXPECT_EQ(row.ErrorCount, 1);
  std::vector<catalogue::BackupHistoryError> errors = Errors(row.BID);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].UserEmail.value_or(""), vanished);
  EXPECT_TRUE(errors[0].Message.value_or("").starts_with("Backup detail could not be saved:"))
      << errors[0].Message.value_or("");
}

// The first run gives both users a backup time and 100 bytes. In the second, one task runs and
// cancels while the other never leaves the queue, and that user's record must stay as the first
// run left it.
TEST_F(RuvBackupJobTest, AUserWhoseTasksWereAllCancelledInTheQueueKeepsItsLastBackup) {
  Prepare(/*threads=*/1);
  std::vector<std::string> users = GoogleDomain(2, {GOOGLE_APP::CALENDARS});
  for (const std::string& user : users)
    Script(user, GOOGLE_APP::CALENDARS, {.FileUsed = 100});
  RunJob();
  std::map<std::string, catalogue::BackupUser> first;
  for (const std::string& user : users) {
    first[user] = StoredUser(user).value();
    ASSERT_FALSE(first[user].LastBackup.IsMinValue()) << user;
  }

  // Moves the virtual clock on, so that a backup time written by the second run is later than the
  // one from the first.
  Clock().Advance(std::chrono::hours(1));
  std::stop_source cancel;
  std::atomic<bool> once{true};
  for (const std::string& user : users) {
    Script(user, GOOGLE_APP::CALENDARS, {.FileUsed = 100, .During = [&](std::stop_token) {
                                           // The task asks for the stop but still reports its 100
                                           // bytes afterwards, so its user counts as backed up
                                           // although the run is cancelled.
                                           if (once.exchange(false))
                                             cancel.request_stop();
                                         }});
  }
  RunJob(cancel.get_token());

  const std::vector<std::string> made = Made();
  // The list of made tasks is kept across runs: two from the first and one from the second, which
  // is therefore at index 2.
  ASSERT_EQ(made.size(), 3u) << "the second run makes one task";
  const std::string ran = made[2].substr(0, made[2].find('/'));
  for (const std::string& user : users) {
    const catalogue::BackupUser stored = StoredUser(user).value();
    if (user == ran) {
      EXPECT_GT(stored.LastBackup, first[user].LastBackup) << user;
      // 100 bytes from each run add up to 200 for the user whose task ran; the other stays at the
      // 100 of the first run.
      EXPECT_EQ(stored.CalendarFileUsed, 200) << user;
    } else {
      EXPECT_EQ(stored.LastBackup, first[user].LastBackup) << user;
      EXPECT_EQ(stored.CalendarFileUsed, 100) << user;
    }
  }
  EXPECT_EQ(LastRun().Status, BackupRestoreStatus::Cancelled);
}

}  // namespace backup_run_test
}  // namespace jobs_test
