// A child process repairs interrupted restore jobs, expires old history and inserts a batch of
// logs, and is killed with SIGKILL at a random moment while it holds the restore catalogue's
// lock. Each job must then be either untouched or repaired as a clean run repairs it, the expired
// history and the batch all there or all gone, and a rerun must finish the clean run's work.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <tuple>

#include "catalogue/db_domain_restore.h"
#include "docdb/client/shared_engine.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/restore_test_support.h"
#include "tests/docdb/client/child_process.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;
using fixtures::Job;
using fixtures::Log;
using BRS = BackupRestoreStatus;

constexpr int kBatchLogs = 40;
constexpr int kExpiredJobs = 3;
constexpr int kExpiredLogsEach = 30;
// A fixed start instead of the clock. Log times are offsets from it, so the killed file and its
// clean copy are repaired from the same figures and their durations can be compared exactly.
const DateTime kRepairStart(2024, 6, 1, 9, 0, 0, 0, docdb::DateTimeKind::Local);

// What a repair decides of a job.
using JobOutcome = std::tuple<int32_t, int32_t, int32_t, BRS, int32_t>;
// Log texts and times stay out of this tuple. It holds just the totals, status and duration, so
// two reads of a job can be compared in one expectation.
JobOutcome OutcomeOf(const RestoreJobDomain& job) {
  return {job.TotalFiles, job.DoneFiles, job.TotalError(), job.Status, job.Duration};
}

// Job numbers as Build filed them, grouped by what the child will do to them: repair, delete, or
// add logs to the one batch job.
struct Layout {
  std::vector<int32_t> interrupted;
  std::vector<int32_t> expired;
  int32_t batch = 0;
};

// Every job with its logs' statuses by UID.
struct Snapshot {
  std::map<int32_t, RestoreJobDomain> jobs;
  std::map<int32_t, std::vector<RestoreLog>> logs;
};

// Opens its own handle and closes it again, so a snapshot shows what is stored in the file and not
// what another object still has in memory.
Snapshot Read(const std::string& root) {
  DBDomainRestore restore(root, "example.com", "");
  EXPECT_TRUE(restore.OpenDB()) << restore.LastErrorMsg();
  // The lists are paged. A page this large brings the whole file back as page 1.
  restore.RowsPerPage = 100000;
  Snapshot snapshot;
  for (RestoreJobDomain& job : restore.GetRestoreJobs(false, "", 1).Rows) {
    // Runs before the job is moved into the map. A job without logs still gets an empty entry
    // here, which is why later lookups with at() work for any listed job.
    snapshot.logs[job.TID] = restore.GetRestoreLogs(job.TID, 1, "").Rows;
    snapshot.jobs.emplace(job.TID, std::move(job));
  }
  restore.CloseDB();
  return snapshot;
}

// Fills a fresh file with one batch job, six interrupted jobs and three expired ones, then closes
// it so that it can be read and copied.
Layout Build(const std::string& root) {
  const DateTime now = DateTime::Now();
  DBDomainRestore restore(root, "example.com", "");
  EXPECT_TRUE(restore.OpenDB());
  Layout layout;
  // Finished and one day old, so neither the repair nor the 30-day clean-up has a reason to touch
  // the job that receives the batch.
  RestoreJobDomain batch = Job(BRS::Success, now.AddDays(-1));
  layout.batch = restore.InsertRestoreTask(batch);
  for (int j = 0; j < 6; ++j) {
    RestoreJobDomain job =
        Job(j % 2 ? BRS::Pending : BRS::Processing, now.AddDays(-2), kRepairStart);
    // One more file than the job gets logs (4 + j against 3 + j), so the repair must also account
    // for a file that was never logged.
    job.TotalFiles = 4 + j;
    int32_t tid = restore.InsertRestoreTask(job);
    layout.interrupted.push_back(tid);
    std::vector<RestoreLog> logs;
    for (int i = 0; i < 3 + j; ++i) {
      // The statuses rotate. Job 0 gets a success at 10 s, a pending row at 20 s and a failure at
      // 30 s; job 5 gets eight rows, of which three succeeded, three are pending and two failed.
      // Adding j to the seconds gives neighbouring jobs different end times.
      RestoreStatus status = i % 3 == 0   ? RestoreStatus::Suceeded
                             : i % 3 == 1 ? RestoreStatus::Pending
                                          : RestoreStatus::Failed;
      logs.push_back(Log(tid, status, kRepairStart.AddSeconds(10 * (i + 1) + j)));
    }
    restore.InsertRestoreLogs(std::move(logs));
  }
  for (int j = 0; j < kExpiredJobs; ++j) {
    // Requested 100, 101 and 102 days ago, well past the 30 days the child keeps.
    RestoreJobDomain job = Job(BRS::Success, now.AddDays(-100 - j), kRepairStart);
    int32_t tid = restore.InsertRestoreTask(job);
    layout.expired.push_back(tid);
    std::vector<RestoreLog> logs;
    for (int i = 0; i < kExpiredLogsEach; ++i)
      logs.push_back(Log(tid, RestoreStatus::Suceeded, kRepairStart));
    restore.InsertRestoreLogs(std::move(logs));
  }
  restore.CloseDB();
  return layout;
}

// Statuses alone are compared between runs. The test looks at messages and times separately,
// because a row closed by the repair need not carry the same time in two runs.
std::vector<RestoreStatus> StatusesOf(const std::vector<RestoreLog>& logs) {
  std::vector<RestoreStatus> statuses;
  for (const RestoreLog& log : logs)
    statuses.push_back(log.Status);
  return statuses;
}

// The child: the start-up repair, the clean-up and one batch of logs, then it ends.
TEST(DBDomainRestoreRepairChild, DISABLED_Work) {
  // The DISABLED_ prefix keeps this test out of ordinary runs. The parent switches it on through
  // the environment and names the directory here; run by hand without it, the test stops before it
  // touches a file.
  const char* root = std::getenv("RESTORE_CRASH_ROOT");
  ASSERT_NE(root, nullptr) << "runs only as the child of DBDomainRestoreRepairCrashTest";
  // A plain TEST has no CatalogueTest fixture behind it, so the mappings are set up here before
  // the catalogue is opened.
  fixtures::EnsureMappings();
  int32_t batch = std::atoi(std::getenv("RESTORE_CRASH_BATCH"));
  DBDomainRestore restore(root, "example.com", "");
  if (!restore.OpenDB())
    std::_Exit(4);
  // The three writes the parent judges, in this order. A kill may fall in any of them, so a later
  // one may be missing while an earlier one is stored.
  restore.FixInterruptedRestoreJobs();
  restore.DeleteExpiredRestoreHistory(30, DateTime::Now());
  std::vector<RestoreLog> logs;
  for (int i = 0; i < kBatchLogs; ++i)
    logs.push_back(Log(batch, RestoreStatus::Pending, kRepairStart, "batch"));
  restore.InsertRestoreLogs(std::move(logs));
  restore.CloseDB();
  docdb::fixtures::TellParent("e");
  // Ends the process at once, without returning to the test runner. Status 0 is what the parent
  // accepts from a child that finished before the kill came.
  std::_Exit(0);
}

class DBDomainRestoreRepairCrashTest : public fixtures::CatalogueTest {};

// Each of the six rounds builds a file, repairs a copy undisturbed as the reference, kills a child
// working on the original, and compares. Then the repair is run twice more on the original.
TEST_F(DBDomainRestoreRepairCrashTest, KilledRepairLeavesEachJobWholeAndARerunFinishesIt) {
  std::random_device device;
  // The seed is put in the trace so that a failure shows which kill counts were drawn. The exact
  // moment of a kill still depends on timing.
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string root = Root() + "/round" + std::to_string(round);
    const std::string clean = root + "-clean";
    fs::create_directories(root);
    const Layout layout = Build(root);
    const Snapshot before = Read(root);
    // Copied while Build and Read have closed their handles. The clean copy gets the repair but no
    // clean-up and no batch, so it serves as reference for the interrupted jobs only.
    fs::copy(root, clean, fs::copy_options::recursive);
    {
      DBDomainRestore restore(clean, "example.com", "");
      ASSERT_TRUE(restore.OpenDB());
      ASSERT_EQ(restore.FixInterruptedRestoreJobs(),
                static_cast<int32_t>(layout.interrupted.size()));
      restore.CloseDB();
    }
    const Snapshot expected = Read(clean);

    // Kill the child at the parent's k-th wait for the file's lock: the child holds it then.
    const int kill_at = std::uniform_int_distribution<int>(1, 60)(random);
    docdb::fixtures::ChildEvents events;
    docdb::fixtures::Child child =
        events.Spawn("DBDomainRestoreRepairChild.DISABLED_Work",
                     {{"RESTORE_CRASH_ROOT", root},
                      {"RESTORE_CRASH_BATCH", std::to_string(layout.batch)},
                      {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}});
    events.CloseWriteEnd();
    int waits = 0;
    docdb::NamedLockOptions options;
    // With a threshold of zero even a short wait is reported, which turns the warning callback
    // into a hook for "the lock is taken right now".
    options.WarnAfter = std::chrono::milliseconds(0);
    options.Warning = [&](const std::string&) {
      // Compared for equality so that the signal is sent once, although later waits still call
      // this.
      if (++waits == kill_at)
        child.Kill();
    };
    docdb::SharedEngine::SetDefaultLockOptions(options);
    int status = 0;
    {
      docdb::EngineSettings settings;
      settings.Filename = root + "/example.com/restore.db9";
      docdb::ZoltDatabase probe(settings, docdb::ConnectionType::Shared);
      // WNOHANG answers 0 while the child runs, so the probe keeps asking for the file and running
      // into the child's lock. The call that ends the loop also reaps the child and fills in
      // status.
      while (::waitpid(child.pid, &status, WNOHANG) == 0)
        probe.UserVersion();
    }
    // The callback refers to locals of this round and to a child that is gone, so it must be
    // dropped before Read opens the file again.
    docdb::SharedEngine::SetDefaultLockOptions({});
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "child status " << status;

    const Snapshot after = Read(root);
    for (int32_t tid : layout.interrupted) {
      SCOPED_TRACE("job " + std::to_string(tid));
      const RestoreJobDomain& job = after.jobs.at(tid);
      // The stored status picks the reference. A job still open must have its old totals and log
      // statuses; a closed one must match the clean run in both. A job closed while its logs are
      // still pending therefore fails. Jobs are judged one by one, so some may be repaired and
      // others not.
      if (job.Status == BRS::Pending || job.Status == BRS::Processing) {
        EXPECT_EQ(OutcomeOf(job), OutcomeOf(before.jobs.at(tid)));
        EXPECT_EQ(StatusesOf(after.logs.at(tid)), StatusesOf(before.logs.at(tid)));
      } else {
        EXPECT_EQ(OutcomeOf(job), OutcomeOf(expected.jobs.at(tid)));
        EXPECT_EQ(StatusesOf(after.logs.at(tid)), StatusesOf(expected.logs.at(tid)));
      }
    }
    // Either none or three of the expired jobs may remain, and one that remains must still have
    // its 30 logs.
    size_t expired_left = 0;
    for (int32_t tid : layout.expired) {
      if (after.jobs.contains(tid)) {
        ++expired_left;
        EXPECT_EQ(after.logs.at(tid).size(), static_cast<size_t>(kExpiredLogsEach));
      }
    }
    EXPECT_TRUE(expired_left == 0 || expired_left == layout.expired.size()) << expired_left;
    if (expired_left == 0) {
      for (const auto& [tid, logs] : after.logs)
        EXPECT_TRUE(logs.empty() || after.jobs.contains(tid));
    }
    // The batch job is listed even without logs, so at() finds it when the insert was lost.
    size_t batch_rows = after.logs.at(layout.batch).size();
    EXPECT_TRUE(batch_rows == 0 || batch_rows == static_cast<size_t>(kBatchLogs)) << batch_rows;

    // The rerun at the next start finishes what the clean run did; a second one is idle.
    {
      DBDomainRestore restore(root, "example.com", "");
      ASSERT_TRUE(restore.OpenDB());
      // The count is not checked: how many jobs are left to close depends on where the kill fell.
      restore.FixInterruptedRestoreJobs();
      restore.CloseDB();
    }
    const Snapshot rerun = Read(root);
    for (int32_t tid : layout.interrupted) {
      SCOPED_TRACE("job " + std::to_string(tid));
      EXPECT_EQ(OutcomeOf(rerun.jobs.at(tid)), OutcomeOf(expected.jobs.at(tid)));
      const std::vector<RestoreLog>& logs = rerun.logs.at(tid);
      // Stops on a mismatch, because the loop below pairs rows by position with those read before
      // the kill.
      ASSERT_EQ(StatusesOf(logs), StatusesOf(expected.logs.at(tid)));
      for (size_t i = 0; i < logs.size(); ++i) {
        // A row that was pending must now carry the interruption message; one that already had a
        // result must keep its own time.
        if (before.logs.at(tid)[i].Status == RestoreStatus::Pending) {
          EXPECT_EQ(logs[i].ErrorMsg, DBDomainRestore::kInterruptedMessage);
        } else {
          EXPECT_EQ(logs[i].RestoreAt, before.logs.at(tid)[i].RestoreAt);
        }
      }
    }
    {
      DBDomainRestore restore(root, "example.com", "");
      ASSERT_TRUE(restore.OpenDB());
      EXPECT_EQ(restore.FixInterruptedRestoreJobs(), 0);
      restore.CloseDB();
    }
    const Snapshot idle = Read(root);
    // Walks the jobs of the rerun, the batch job included, since an idle repair may change nothing
    // anywhere.
    for (const auto& [tid, job] : rerun.jobs) {
      EXPECT_EQ(OutcomeOf(idle.jobs.at(tid)), OutcomeOf(job));
      EXPECT_EQ(StatusesOf(idle.logs.at(tid)), StatusesOf(rerun.logs.at(tid)));
    }
  }
}

}  // namespace
}  // namespace catalogue
