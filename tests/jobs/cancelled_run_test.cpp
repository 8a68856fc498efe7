// A cancelled backup run with the real tasks while the fake Google server holds its requests
// unanswered: every application's task in a call of its own, or the directory's refresh before
// any task. The run must end on the cancellation alone, its requests still held, and record
// itself (and its user) as cancelled, not failed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "jobs/ruv_backup_job.h"
#include "tests/jobs/backup_job_fixture.h"

namespace jobs_test {
namespace cancelled_run_test {

using catalogue::BackupRestoreStatus;
using nlohmann::json;

constexpr int kApplications = 5;

class CancelledRunTest : public ::testing::Test, public BackupJobFixture {
 protected:
  void SetUp() override {
    Prepare(/*threads=*/kApplications, std::nullopt, std::make_shared<google_test::FakeClock>());
    jobs::RuvBackupJob::SetTaskFactory(nullptr);
  }
  void TearDown() override { Finish(); }
};

TEST_F(CancelledRunTest, EndsWhileGoogleStillHoldsItsRequests) {
  struct Case {
    const char* name;
    bool in_tasks;  // else in the directory's refresh, before any task
  };
  for (const Case& c : {Case{"every task's call", true}, Case{"the directory listing", false}}) {
    SCOPED_TRACE(c.name);
    NewGoogleDomain();
    AddDomain();
    // A seed of its own per process and case, so that no other run shares the user's id.
    const uint32_t seed = static_cast<uint32_t>(::getpid()) * 16 + 9 + (c.in_tasks ? 0 : 1);
    const std::vector<json> generated = Fake().GenerateDomain(seed, {{"users", 1},
                                                                     {"messagesPerUser", 3},
                                                                     {"eventsPerUser", 2},
                                                                     {"contactsPerUser", 2},
                                                                     {"tasksPerUser", 2},
                                                                     {"filesPerUser", 2},
                                                                     {"domain", Domain()}});
    ASSERT_EQ(generated.size(), 1u);
    const std::string user = generated[0]["primaryEmail"].get<std::string>();
    SelectUsers({user});
    const json match = c.in_tasks
                           ? json{{"user", user}}
                           : json{{"path", "^/admin/directory/v1/users$"}, {"user", AdminEmail()}};
    // Longer than the test may take: a run that waited for the answers would not end.
    const int held =
        Fake().AddFault({{"match", match},
                         {"times", -1},
                         {"fault", {{"kind", "stall"}, {"after", 0}, {"ms", 60 * 60 * 1000}}}});
    const int waiting = c.in_tasks ? kApplications : 1;

    std::stop_source cancel;
    // Cancels once the requests wait for their answers; ends with the case too, so that a run
    // that never gets that far cannot leave it polling.
    std::jthread canceller([&](std::stop_token case_over) {
      google_test::FakeGoogle watcher;
      while (!case_over.stop_requested() && watcher.FaultCounters(held).value("hits", 0) < waiting)
        std::this_thread::yield();
      cancel.request_stop();
    });
    const size_t pushes = StatusPushes().size();
    RunJob(cancel.get_token());
    const int hits_at_end = Fake().FaultCounters(held).value("hits", 0);
    canceller = {};
    Fake().RemoveFault(held);

    EXPECT_GE(hits_at_end, waiting) << "the run was cancelled in held requests";
    const catalogue::BackupHistoryDomain row = LastRun();
    EXPECT_EQ(row.Status, BackupRestoreStatus::Cancelled);
    EXPECT_EQ(row.StatusMsg.value_or(""), "User cancelled");
    for (const catalogue::BackupHistoryError& error : Errors(row.BID)) {
      EXPECT_NE(error.AppName.value_or(""), "SYSTEM") << "a cancellation is no failure of the run";
    }
    const std::vector<catalogue::BackupHistoryDetail> details = Details(row.BID);
    ASSERT_EQ(details.size(), c.in_tasks ? 1u : 0u);
    if (c.in_tasks) {
      EXPECT_EQ(details[0].Status, BackupRestoreStatus::Cancelled);
      EXPECT_EQ(row.DoneUserCount, 1);
    }
    const std::vector<int32_t> all = StatusPushes();
    EXPECT_EQ(std::vector<int32_t>(all.begin() + static_cast<std::ptrdiff_t>(pushes), all.end()),
              (std::vector<int32_t>{5, 25}));
  }
}

}  // namespace cancelled_run_test
}  // namespace jobs_test
