// The run's three result collectors and the status rule they share: a user completes once,
// when its last enabled application reports, with each application's counts and sizes in their
// own fields; many tasks reporting at once still complete every user exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jobs/backup_detail_status.h"
#include "jobs/backup_job_status.h"
#include "jobs/backup_status_rule.h"
#include "jobs/backup_user_status.h"
#include "jobs/engine_clock.h"
#include "tests/jobs/virtual_clock.h"

namespace fan_out_test {

using catalogue::BackupRestoreStatus;
using google::GOOGLE_APP;

// Feeds finished tasks to the collectors of a backup run and checks what they report back. For a
// user, the detail collector gathers the results of the enabled applications and hands out the row
// when the last one arrives, while the usage collector keeps the bytes of this run. The job
// collector then folds the outcomes of users and drives into the status of the run. Users must be
// registered before their tasks report, because reports for unknown ids are dropped. The builders
// below keep cases short, and the threaded cases check the same results when reports arrive in
// parallel.
constexpr BackupRestoreStatus S(int32_t value) {
  return static_cast<BackupRestoreStatus>(value);
}

// Callers mostly pass the dereferenced temporary straight to a collector. It lives until that call
// has ended, so a collector must not keep a reference to it.
std::unique_ptr<backup::BackuperUsage> Task(int32_t status, int32_t items = 0,
                                            int64_t file_used = 0, int64_t db_used = 0,
                                            int32_t errors = 0, int32_t duration = 0) {
  auto task = std::make_unique<backup::BackuperUsage>();
  task->SetStatus(status);
  task->ItemCount = items;
  task->FileUsed = file_used;
  task->DBUsed = db_used;
  task->ErrorCount = errors;
  task->Duration = duration;
  return task;
}

// The flags follow the order calendar, contacts, drive, gmail, tasks: (false, false, true, true,
// false) enables Drive and Gmail.
catalogue::DomainInfo Domain(bool calendar, bool contacts, bool drive, bool gmail, bool tasks) {
  catalogue::DomainInfo domain;
  domain.IsCalendar = calendar;
  domain.IsContacts = contacts;
  domain.IsDrive = drive;
  domain.IsGmail = gmail;
  domain.IsTasks = tasks;
  return domain;
}

// The row is shared, so a test can still change it after handing it to the collector. It starts as
// Processing, which means that a final status seen later was set by the collector.
std::shared_ptr<catalogue::BackupHistoryDetail> Detail(const std::string& user_id) {
  auto detail = std::make_shared<catalogue::BackupHistoryDetail>();
  detail->RelatedID = user_id;
  detail->Status = BackupRestoreStatus::Processing;
  return detail;
}

// The order matters: it is the one in which EnabledApps is expected to list them.
const std::vector<GOOGLE_APP> kAllApps = {GOOGLE_APP::CALENDARS, GOOGLE_APP::CONTACTS,
                                          GOOGLE_APP::DRIVES, GOOGLE_APP::GMAIL, GOOGLE_APP::TASKS};

TEST(BackupStatusRuleTest, FoldsStatusesIntoOne) {
  struct Case {
    std::vector<int32_t> statuses;
    int32_t status;
    const char* text;
  };
  // The cases fit one order of precedence. A 25 anywhere wins; otherwise a 15, or a 10 together
  // with a 20, gives 15; otherwise a 10 gives 10; what is left gives 20. Thus {0, 10} is a
  // success, because the 0 does not count against it, but {0} alone is a failure. An empty list is
  // a success.
  const Case cases[] = {
      {{}, 10, "Success"},
      {{10}, 10, "Success"},
      {{10, 10, 10, 10, 10}, 10, "Success"},
      {{10, 20}, 15, "Partial success"},
      {{10, 15}, 15, "Partial success"},
      {{20, 20}, 20, "Failed"},
      {{20, 25}, 25, "User cancelled"},
      {{10, 25, 15}, 25, "User cancelled"},
      {{25}, 25, "User cancelled"},
      {{15, 20}, 15, "Partial success"},
      {{15}, 15, "Partial success"},
      {{0, 5}, 20, "Failed"},
      {{0}, 20, "Failed"},
      {{5, 20}, 20, "Failed"},
      {{0, 10}, 10, "Success"},
      {{5, 10, 20}, 15, "Partial success"},
  };
  for (const Case& c : cases) {
    std::vector<BackupRestoreStatus> statuses;
    for (int32_t s : c.statuses)
      statuses.push_back(S(s));
    jobs::BackupStatusResult result = jobs::ApplyBackupStatusRule(statuses);
    // The list of statuses is printed with a failure, since the cases have no names.
    std::string input = ::testing::PrintToString(c.statuses);
    EXPECT_EQ(result.Status, S(c.status)) << input;
    EXPECT_EQ(result.StatusMsg, c.text) << input;
  }
}

TEST(BackupDetailStatusTest, EnabledApplicationsInTheirFixedOrder) {
  struct Case {
    catalogue::DomainInfo domain;
    std::vector<GOOGLE_APP> apps;
  };
  // Besides the full set, the cases cover gaps and the domain with nothing enabled, which gives an
  // empty list.
  const Case cases[] = {
      {Domain(true, true, true, true, true), kAllApps},
      {Domain(false, false, true, true, false), {GOOGLE_APP::DRIVES, GOOGLE_APP::GMAIL}},
      {Domain(true, false, false, false, true), {GOOGLE_APP::CALENDARS, GOOGLE_APP::TASKS}},
      {Domain(false, true, false, false, false), {GOOGLE_APP::CONTACTS}},
      {Domain(false, false, false, false, false), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jobs::BackupDetailStatus(c.domain).EnabledApps(), c.apps);
}

TEST(BackupDetailStatusTest, UserIsDoneOnlyOnceEveryEnabledApplicationReported) {
  jobs::BackupDetailStatus collector(Domain(false, false, true, true, false));
  auto detail = Detail("u1");
  collector.AddUserDetail("u1", detail);
  detail->UID = 41;  // the insert after registration gives the row its key
  // Drive is only one of the two enabled applications, so nothing is handed out yet.
  EXPECT_FALSE(collector.CheckBackupDetailDone("u1", GOOGLE_APP::DRIVES, *Task(10)));
  // An application that is not enabled completes nothing.
  EXPECT_FALSE(collector.CheckBackupDetailDone("u1", GOOGLE_APP::CALENDARS, *Task(10)));
  EXPECT_FALSE(collector.CheckBackupDetailDone("u2", GOOGLE_APP::GMAIL, *Task(10)))
      << "a user never registered";
  // Gmail was the last one missing. The row returned carries the key set after registration, which
  // shows that the collector works on the shared row and not on an early copy.
  auto done = collector.CheckBackupDetailDone("u1", GOOGLE_APP::GMAIL, *Task(10));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->UID, 41);
  EXPECT_EQ(done->RelatedID, "u1");
  EXPECT_EQ(done->Status, BackupRestoreStatus::Success);
  EXPECT_EQ(done->StatusMsg, "Success");
  EXPECT_FALSE(collector.CheckBackupDetailDone("u1", GOOGLE_APP::GMAIL, *Task(10)))
      << "a completed user completes again";
  // Registered anew (another run's user of the same id), the old statuses count no more.
  collector.AddUserDetail("u1", Detail("u1"));
  // Drive reported before the user was registered again. If that status had survived, this report
  // would complete the user.
  EXPECT_FALSE(collector.CheckBackupDetailDone("u1", GOOGLE_APP::GMAIL, *Task(20)));
}

TEST(BackupDetailStatusTest, UserStatusFollowsItsApplications) {
  struct Case {
    int32_t drive, gmail;
    int32_t status;
    const char* text;
  };
  // The pair {0, 5} contains no finished status and still has to end as a failure once both
  // applications have reported.
  const Case cases[] = {
      {10, 20, 15, "Partial success"}, {20, 20, 20, "Failed"},  {10, 25, 25, "User cancelled"},
      {15, 20, 15, "Partial success"}, {10, 10, 10, "Success"}, {0, 5, 20, "Failed"},
  };
  for (const Case& c : cases) {
    jobs::BackupDetailStatus collector(Domain(false, false, true, true, false));
    collector.AddUserDetail("u", Detail("u"));
    // Gmail reports first although Drive comes first in the enabled order, so completion cannot
    // depend on the order of arrival. The result is ignored because Drive is still missing.
    collector.CheckBackupDetailDone("u", GOOGLE_APP::GMAIL, *Task(c.gmail));
    auto done = collector.CheckBackupDetailDone("u", GOOGLE_APP::DRIVES, *Task(c.drive));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Status, S(c.status)) << c.drive << "+" << c.gmail;
    EXPECT_EQ(done->StatusMsg, c.text) << c.drive << "+" << c.gmail;
  }
}

TEST(BackupDetailStatusTest, EachApplicationFillsItsOwnCountAndSize) {
  // With five applications enabled, only the fifth known report may return the row.
  jobs::BackupDetailStatus collector(Domain(true, true, true, true, true));
  collector.AddUserDetail("u", Detail("u"));
  // items, files, catalogue bytes, errors, seconds
  EXPECT_FALSE(
      collector.CheckBackupDetailDone("u", GOOGLE_APP::CALENDARS, *Task(10, 1, 0, 10, 0, 1)));
  EXPECT_FALSE(
      collector.CheckBackupDetailDone("u", GOOGLE_APP::CONTACTS, *Task(10, 2, 0, 20, 1, 2)));
  EXPECT_FALSE(
      collector.CheckBackupDetailDone("u", GOOGLE_APP::DRIVES, *Task(10, 3, 1000, 200, 2, 3)));
  EXPECT_FALSE(
      collector.CheckBackupDetailDone("u", GOOGLE_APP::GMAIL, *Task(10, 4, 4000, 40, 3, 4)));
  // An unknown code sets no count, adds its errors and seconds, and completes nothing.
  EXPECT_FALSE(collector.CheckBackupDetailDone("u", static_cast<GOOGLE_APP>(9),
                                               *Task(20, 99, 99, 99, 10, 10)));
  auto done = collector.CheckBackupDetailDone("u", GOOGLE_APP::TASKS, *Task(10, 6, 0, 60, 4, 5));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->CalendarCount, 1);
  EXPECT_EQ(done->CalendarTotalSize, 10);
  EXPECT_EQ(done->ContactCount, 2);
  EXPECT_EQ(done->ContactTotalSize, 20);
  EXPECT_EQ(done->DriveFileCount, 3);
  // A size is the sum of file bytes and catalogue bytes: 1000 + 200 for Drive, and 4000 + 40 for
  // mail below.
  EXPECT_EQ(done->DriveTotalSize, 1200);
  EXPECT_EQ(done->MailCount, 4);
  EXPECT_EQ(done->MailTotalSize, 4040);
  EXPECT_EQ(done->TaskCount, 6);
  EXPECT_EQ(done->TaskTotalSize, 60);
  // The 10 comes from the unknown code: its errors and seconds are added, while its 99 items and
  // bytes appear in none of the totals below.
  EXPECT_EQ(done->ErrorCount, 0 + 1 + 2 + 3 + 10 + 4);
  EXPECT_EQ(done->Duration, 1 + 2 + 3 + 4 + 10 + 5);
  EXPECT_EQ(done->TotalCount(), 1 + 2 + 3 + 4 + 6);
  EXPECT_EQ(done->TotalSize(), 10 + 20 + 1200 + 4040 + 60);
  // Had the unknown code's 20 entered the fold with the five 10s, the result would be a partial
  // success.
  EXPECT_EQ(done->Status, BackupRestoreStatus::Success) << "the unknown code's 20 counted";
}

TEST(BackupDetailStatusTest, SharedDriveCodeFillsTheDriveFields) {
  // With nothing enabled there is no application to wait for, so the first report completes the
  // row.
  jobs::BackupDetailStatus collector(Domain(false, false, false, false, false));
  collector.AddUserDetail("d", Detail("d"));
  auto done = collector.CheckBackupDetailDone("d", GOOGLE_APP::SHAREDDRIVES, *Task(20, 7, 700, 70));
  ASSERT_TRUE(done) << "without enabled applications the first report completes";
  EXPECT_EQ(done->DriveFileCount, 7);
  // The file bytes and catalogue bytes add up as for Drive: 700 + 70.
  EXPECT_EQ(done->DriveTotalSize, 770);
  // The task reported 20, but no enabled application contributes a status, and the rule turns an
  // empty list into a success.
  EXPECT_EQ(done->Status, BackupRestoreStatus::Success);
  EXPECT_EQ(done->StatusMsg, "Success");
}

// Five applications of many users reported from many threads in a shuffled order: exactly one
// report per user returns the completed row, and it carries every application's counts.
TEST(BackupDetailStatusTest, ConcurrentReportsCompleteEachUserExactlyOnce) {
  constexpr int kUsers = 400, kThreads = 16;
  jobs::BackupDetailStatus details(Domain(true, true, true, true, true));
  jobs::BackupUserStatus usage;
  // Registration is finished before the threads start, so a report can never come before its user.
  for (int u = 0; u < kUsers; ++u) {
    catalogue::BackupUser user;
    user.UserID = "user" + std::to_string(u);
    usage.InitBackupUser(user);
    details.AddUserDetail(*user.UserID, Detail(*user.UserID));
  }
  struct Report {
    int user;
    GOOGLE_APP app;
  };
  std::vector<Report> reports;
  for (int u = 0; u < kUsers; ++u)
    for (GOOGLE_APP app : kAllApps)
      reports.push_back({u, app});
  // The fixed seed keeps the shuffled order the same from run to run; only the interleaving of the
  // threads varies.
  std::shuffle(reports.begin(), reports.end(), std::mt19937(7));

  std::atomic<size_t> next{0};
  std::mutex done_mutex;
  std::vector<catalogue::BackupHistoryDetail> completed;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // The atomic counter hands out an index once, so no report is processed twice. A thread
      // stops when its index passes the end.
      for (size_t i; (i = next++) < reports.size();) {
        const Report& r = reports[i];
        const std::string id = "user" + std::to_string(r.user);
        int32_t app = static_cast<int32_t>(r.app);
        // The application's code doubles as test data: code items, 100 times the code in file
        // bytes and the code in catalogue bytes, with one error and one second. Gmail fails for
        // users 0, 3, 6 and so on.
        auto task = Task(r.user % 3 == 0 && r.app == GOOGLE_APP::GMAIL ? 20 : 10, app, app * 100,
                         app, 1, 1);
        // Usage is updated before the completion check, so by the time a user's last report
        // completes it, the usage of the other applications has been recorded too.
        usage.UpdateUserAppResult(id, r.app, *task);
        if (auto done = details.CheckBackupDetailDone(id, r.app, *task)) {
          // The collectors are called without a lock, as their own locking is under test; the
          // result vector belongs to the test and needs one.
          std::lock_guard lock(done_mutex);
          completed.push_back(*done);
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();

  ASSERT_EQ(completed.size(), static_cast<size_t>(kUsers));
  std::vector<std::string> ids;
  for (const auto& d : completed) {
    ids.push_back(d.RelatedID.value_or(""));
    // Skips the four letters of "user" to get the number back.
    int u = std::stoi(d.RelatedID->substr(4));
    EXPECT_EQ(d.TotalCount(), 1 + 2 + 3 + 4 + 6) << *d.RelatedID;
    // A task holds 100 times its code plus its code in bytes, so the user's total is 101 times the
    // sum of the codes, 101 * 16 = 1616.
    EXPECT_EQ(d.TotalSize(), 101 * (1 + 2 + 3 + 4 + 6)) << *d.RelatedID;
    EXPECT_EQ(d.ErrorCount, 5);
    EXPECT_EQ(d.Duration, 5);
    // One failed task among four successful ones folds to a partial success.
    EXPECT_EQ(d.Status,
              u % 3 == 0 ? BackupRestoreStatus::FinishedWithErrors : BackupRestoreStatus::Success);
    auto delta = usage.GetUserUsageResult(*d.RelatedID);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->TotalFileUsed(), 100 * (1 + 2 + 3 + 4 + 6));
    EXPECT_EQ(delta->TotalDBUsed(), 1 + 2 + 3 + 4 + 6);
  }
  // Sorting puts equal ids side by side, where unique can find them. Together with the count of
  // rows above, this shows that no user is missing and none came twice.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "a user completed twice";
}

// Runs the usage cases on a virtual clock, so that LastBackup can be compared with an exact time.
class BackupUserStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2024-03-05 10:00:00 UTC
    clock_ = std::make_shared<jobs_test::VirtualClock>(
        std::chrono::system_clock::time_point(std::chrono::seconds(1709632800)));
    jobs::EngineClock::Set(clock_);
  }
  // The clock was set through a static call and would outlive the fixture, so it is taken out
  // again for the tests that follow.
  void TearDown() override { jobs::EngineClock::Set(nullptr); }
  static catalogue::BackupUser User(const std::string& id) {
    catalogue::BackupUser user;
    user.UserID = id;
    user.PrimaryEmail = id + "@example.com";
    user.DriveFileUsed = 555;  // the stored usage is not this run's delta
    return user;
  }
  // Kept so that a case can move the time forward between two reports.
  std::shared_ptr<jobs_test::VirtualClock> clock_;
};

TEST_F(BackupUserStatusTest, EachApplicationSetsItsOwnUsage) {
  jobs::BackupUserStatus status;
  status.InitBackupUser(User("u"));
  // A registered user without reports already has a result: zero bytes and the minimum date, which
  // marks that nothing has been backed up yet.
  auto empty = status.GetUserUsageResult("u");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->TotalFileUsed() + empty->TotalDBUsed(), 0);
  EXPECT_TRUE(empty->LastBackup.IsMinValue());

  status.UpdateUserAppResult("u", GOOGLE_APP::DRIVES, *Task(10, 3, 1000, 200));
  status.UpdateUserAppResult("u", GOOGLE_APP::GMAIL, *Task(10, 4, 4000, 40));
  status.UpdateUserAppResult("u", GOOGLE_APP::CALENDARS, *Task(10, 1, 1, 10));
  status.UpdateUserAppResult("u", GOOGLE_APP::CONTACTS, *Task(10, 2, 2, 20));
  status.UpdateUserAppResult("u", GOOGLE_APP::TASKS, *Task(10, 6, 6, 60));
  // The shared drive code changes nothing for a user. Its 50000 and 5000 bytes would show up in
  // the Drive fields and in both totals below.
  status.UpdateUserAppResult("u", GOOGLE_APP::SHAREDDRIVES, *Task(10, 5, 50000, 5000));
  // This id was never registered; the update must neither fail nor create an entry.
  status.UpdateUserAppResult("nobody", GOOGLE_APP::DRIVES, *Task(10, 3, 7, 7));
  auto delta = status.GetUserUsageResult("u");
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->DriveFileUsed, 1000);
  EXPECT_EQ(delta->DriveDBUsed, 200);
  EXPECT_EQ(delta->GmailFileUsed, 4000);
  EXPECT_EQ(delta->GmailDBUsed, 40);
  EXPECT_EQ(delta->CalendarFileUsed, 1);
  EXPECT_EQ(delta->CalendarDBUsed, 10);
  EXPECT_EQ(delta->ContactFileUsed, 2);
  EXPECT_EQ(delta->ContactDBUsed, 20);
  EXPECT_EQ(delta->TasksFileUsed, 6);
  EXPECT_EQ(delta->TasksDBUsed, 60);
  // 1000 + 4000 + 1 + 2 + 6 = 5009 file bytes, and 200 + 40 + 10 + 20 + 60 = 330 catalogue bytes
  // on the next line.
  EXPECT_EQ(delta->TotalFileUsed(), 5009);
  EXPECT_EQ(delta->TotalDBUsed(), 330);
  // The clock supplies UTC, but the time is stored as local time, so the expected value is
  // converted as well.
  EXPECT_EQ(delta->LastBackup,
            catalogue::DateTime(2024, 3, 5, 10, 0, 0, 0, docdb::DateTimeKind::Utc).ToLocalTime());
  EXPECT_FALSE(status.GetUserUsageResult("nobody"));

  // A second report of an application replaces its bytes, and LastBackup moves with the clock.
  clock_->Advance(std::chrono::minutes(5));
  // Smaller figures than in the first report show that the bytes are replaced: adding would give
  // 1010, and keeping the larger would give 1000.
  status.UpdateUserAppResult("u", GOOGLE_APP::DRIVES, *Task(10, 3, 10, 2));
  delta = status.GetUserUsageResult("u");
  EXPECT_EQ(delta->DriveFileUsed, 10);
  EXPECT_EQ(delta->DriveDBUsed, 2);
  EXPECT_EQ(delta->LastBackup,
            catalogue::DateTime(2024, 3, 5, 10, 5, 0, 0, docdb::DateTimeKind::Utc).ToLocalTime());

  // Registering the user again starts from zero, so bytes of an earlier run do not leak into the
  // next one.
  status.InitBackupUser(User("u"));
  EXPECT_EQ(status.GetUserUsageResult("u")->TotalFileUsed(), 0) << "init keeps an old delta";
}

TEST(BackupJobStatusTest, RunStatusOverTheFinishedUsersAndDrives) {
  jobs::BackupJobStatus status;
  auto result = status.GetStatusResult();
  EXPECT_EQ(result.Status, BackupRestoreStatus::Success) << "a run that collected nothing";
  EXPECT_EQ(result.StatusMsg, "Success");
  // The result stands for the whole run and therefore carries no id.
  EXPECT_EQ(result.RelatedID, "");

  status.Add({"u1", "Failed", BackupRestoreStatus::Failed});
  status.Add({"u1", "Success", BackupRestoreStatus::Success});  // kept: the first
  result = status.GetStatusResult();
  EXPECT_EQ(result.Status, BackupRestoreStatus::Failed) << "a later entry replaced the first";
  EXPECT_EQ(result.StatusMsg, "Failed");

  // One failed and one successful entry give a partial success. Users and drives share one list,
  // told apart only by their ids.
  status.Add({"drive1", "Success", BackupRestoreStatus::Success});
  result = status.GetStatusResult();
  EXPECT_EQ(result.Status, BackupRestoreStatus::FinishedWithErrors);
  EXPECT_EQ(result.StatusMsg, "Partial success");

  // A single cancelled entry outweighs the failure and the success already collected.
  status.Add({"u2", "User cancelled", BackupRestoreStatus::Cancelled});
  EXPECT_EQ(status.GetStatusResult().Status, BackupRestoreStatus::Cancelled);

  status.Clear();
  result = status.GetStatusResult();
  EXPECT_EQ(result.Status, BackupRestoreStatus::Success);
  // The id u1 was first added as Failed. Since the first entry for an id wins, this success can
  // only count if Clear really removed the old one.
  status.Add({"u1", "Success", BackupRestoreStatus::Success});
  EXPECT_EQ(status.GetStatusResult().Status, BackupRestoreStatus::Success) << "Clear kept u1";
}

TEST(BackupJobStatusTest, ConcurrentAddsLoseNoEntry) {
  jobs::BackupJobStatus status;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&status, t] {
      for (int i = 0; i < 500; ++i) {
        // The ids of the eight threads cannot collide: thread 3 uses 3000 to 3499 and thread 4
        // starts at 4000. A collision would be dropped as a duplicate.
        status.Add({"id" + std::to_string(t * 1000 + i), "Success", BackupRestoreStatus::Success});
        // The result is also read while other threads are adding, so reading needs the same
        // protection as writing.
        if (i % 100 == 0)
          status.GetStatusResult();
      }
      if (t == 3)
        status.Add({"failed", "Failed", BackupRestoreStatus::Failed});
    });
  }
  for (auto& t : threads)
    t.join();
  // The status is partial only if the single Failed entry was kept next to at least one of the
  // 4000 successes.
  EXPECT_EQ(status.GetStatusResult().Status, BackupRestoreStatus::FinishedWithErrors);
}

}  // namespace fan_out_test
