// The start-up repair of interrupted runs killed with SIGKILL at random points: a child lists the
// unfinished runs and repairs them one by one; the parent kills it, repairs again as the next
// start would, and then expects each run closed exactly once (one "Unknown exception" row, one
// more error, status Failed) and a further repair to change nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalogue/db_domain_backup.h"
#include "docdb/client/shared_engine.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/docdb/client/child_process.h"

namespace catalogue {
namespace {

constexpr const char* kRepairDomain = "crash.example.com";
constexpr const char* kAdmin = "admin@crash.example.com";
constexpr int kInterruptedRuns = 6;
constexpr int kRounds = 6;

void UseLocksIn(const std::string& folder) {
  docdb::NamedLockOptions options;
  options.Folder = folder;
  docdb::SharedEngine::SetDefaultLockOptions(options);
}

// The writes to the files of one folder, as inotify reports them: the parent's measure of how far
// a child's repair got, without looking into the file the child holds.
class DdbFolderWrites {
 public:
  explicit DdbFolderWrites(const std::string& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY) < 0)
      std::abort();
  }
  ~DdbFolderWrites() { ::close(fd_); }
  DdbFolderWrites(const DdbFolderWrites&) = delete;
  DdbFolderWrites& operator=(const DdbFolderWrites&) = delete;

  // Forgets the writes reported so far.
  void Drain() {
    pending_ = 0;
    while (ReadSome() > 0) {
    }
    pending_ = 0;
  }
  // Waits for the next write; false when the process `pid_fd` stands for ended first.
  bool Next(int pid_fd) {
    while (pending_ == 0) {
      pollfd both[2] = {{fd_, POLLIN, 0}, {pid_fd, POLLIN, 0}};
      if (::poll(both, 2, -1) <= 0 || (both[1].revents & POLLIN) != 0)
        return false;
      ReadSome();
    }
    pending_--;
    return true;
  }

 private:
  int ReadSome() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n = ::read(fd_, buffer, sizeof(buffer));
    for (ssize_t at = 0; at < n;) {
      auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      pending_++;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return static_cast<int>(n);
  }

  int fd_;
  int pending_ = 0;
};

// Where a child is killed: after its `event`-th line, or, when `writes` is above 0, after that
// many file writes once it began to repair its `run`-th run.
struct DdbKillPoint {
  int event = 0;
  int run = 0;
  int writes = 0;
};

// What the next start does: every unfinished run of the first page repaired.
int RepairAll(DBDomainBackup& db, bool tell_parent) {
  int repaired = 0;
  std::vector<BackupHistoryDomain> open =
      db.GetDomainHistory("Status = @0 OR Status = @1", {5, 0}, 1, "", false);
  for (BackupHistoryDomain& run : open) {
    if (tell_parent)
      docdb::fixtures::TellParent("b " + std::to_string(run.BID));
    if (!db.FixBackupHistory(kAdmin, &run))
      return -1;
    repaired++;
    if (tell_parent)
      docdb::fixtures::TellParent("f " + std::to_string(run.BID));
  }
  return repaired;
}

TEST(DBDomainBackupRepairChild, DISABLED_Repair) {
  const char* root = std::getenv("DDB_REPAIR_ROOT");
  ASSERT_NE(root, nullptr);
  UseLocksIn(std::getenv("DDB_REPAIR_LOCKS"));
  fixtures::EnsureMappings();
  DBDomainBackup db(root, kRepairDomain, "");
  if (!db.OpenDB())
    std::_Exit(4);
  docdb::fixtures::TellParent("s");
  if (RepairAll(db, true) < 0)
    std::_Exit(5);
  docdb::fixtures::TellParent("e");
  std::_Exit(0);
}

class DBDomainBackupRepairCrashTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override { UseLocksIn((RootPath() / "locks").string()); }
  void TearDown() override { docdb::SharedEngine::SetDefaultLockOptions({}); }

  // Interrupted runs with open and finished details, and one finished run; the original rows.
  std::map<int32_t, BackupHistoryDomain> Prepare(const std::string& root) {
    DBDomainBackup db(root, kRepairDomain, "");
    EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    std::map<int32_t, BackupHistoryDomain> runs;
    for (int i = 0; i <= kInterruptedRuns; ++i) {
      BackupHistoryDomain run = *db.AddNewBackupHistory();
      run.Status = i == kInterruptedRuns ? BackupRestoreStatus::Success
                   : i % 2 == 0          ? BackupRestoreStatus::Processing
                                         : BackupRestoreStatus::Pending;
      run.ErrorCount = i;
      EXPECT_TRUE(db.UpdateBackupHistory(run));
      for (BackupRestoreStatus status :
           {BackupRestoreStatus::Processing, BackupRestoreStatus::Success}) {
        BackupHistoryDetail detail;
        detail.BID = run.BID;
        detail.RelatedID = "user" + std::to_string(static_cast<int>(status));
        detail.Status = status;
        EXPECT_GT(db.InsertDetailHistory(detail), 0) << db.LastErrorMsg();
      }
      runs[run.BID] = run;
    }
    EXPECT_TRUE(db.CloseDB());
    return runs;
  }

  // Runs the child and kills it where `at` says; the child goes on for a moment after each line,
  // so a kill after a line lands anywhere in the step that follows.
  void RunAndKill(const std::string& root, const DdbKillPoint& at) {
    DdbFolderWrites writes(root + "/" + kRepairDomain);
    docdb::fixtures::ChildEvents events;
    docdb::fixtures::Child child =
        events.Spawn("DBDomainBackupRepairChild.DISABLED_Repair",
                     {{"DDB_REPAIR_ROOT", root},
                      {"DDB_REPAIR_LOCKS", (RootPath() / "locks").string()},
                      {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}});
    events.CloseWriteEnd();
    std::string line;
    int seen = 0;
    int runs_begun = 0;
    bool killed = false;
    while (events.Next(line)) {
      seen++;
      if (killed)
        continue;
      if (at.writes == 0 && seen == at.event) {
        child.Kill();
        killed = true;
      } else if (at.writes > 0 && line[0] == 'b' && ++runs_begun == at.run) {
        int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
        ASSERT_GE(pid_fd, 0);
        writes.Drain();
        for (int i = 0; i < at.writes && writes.Next(pid_fd); ++i) {
        }
        ::close(pid_fd);
        child.Kill();
        killed = true;
      }
    }
    int status = child.Wait();
    if (!killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed: " << status;
    }
  }

  // Every interrupted run closed exactly once, the finished run untouched, no open detail left.
  void ExpectRepairedOnce(DBDomainBackup& db, const std::map<int32_t, BackupHistoryDomain>& runs,
                          int round) {
    for (const auto& [bid, before] : runs) {
      std::vector<BackupHistoryDomain> now = db.GetDomainHistory("BID = @0", {bid}, 1, "", false);
      ASSERT_EQ(now.size(), 1u);
      std::vector<BackupHistoryError> errors = db.GetBackupErrors(bid, 1).Rows;
      if (before.Status == BackupRestoreStatus::Success) {
        EXPECT_EQ(now.front().Status, BackupRestoreStatus::Success) << "round " << round;
        EXPECT_EQ(now.front().ErrorCount, before.ErrorCount) << "round " << round;
        EXPECT_TRUE(errors.empty()) << "round " << round;
        continue;
      }
      EXPECT_EQ(now.front().Status, BackupRestoreStatus::Failed) << "round " << round << " " << bid;
      EXPECT_EQ(now.front().StatusMsg, "Unknown Exception");
      EXPECT_EQ(now.front().ErrorCount, before.ErrorCount + 1) << "round " << round << " " << bid;
      ASSERT_EQ(errors.size(), 1u) << "round " << round << " run " << bid;
      EXPECT_EQ(errors.front().Message, "Unknown exception");
      for (const BackupHistoryDetail& detail : db.GetBackupDetails(bid, "", false, 1).Rows) {
        EXPECT_NE(detail.Status, BackupRestoreStatus::Processing) << "round " << round;
        EXPECT_NE(detail.Status, BackupRestoreStatus::Pending) << "round " << round;
      }
    }
  }
};

TEST_F(DBDomainBackupRepairCrashTest, RerunAfterAKillRepairsEachRunExactlyOnce) {
  std::mt19937 random(std::random_device{}());
  // Events: "s", then "b" and "f" per run, then "e"; one past the last lets the child finish.
  std::uniform_int_distribution<int> event(1, 2 * kInterruptedRuns + 3);
  std::uniform_int_distribution<int> run(1, kInterruptedRuns);
  std::uniform_int_distribution<int> writes(1, 6);
  for (int round = 0; round < kRounds; ++round) {
    const std::string root = (RootPath() / ("round" + std::to_string(round))).string();
    std::map<int32_t, BackupHistoryDomain> runs = Prepare(root);
    DdbKillPoint kill_at;
    if (round % 3 == 0)
      kill_at.event = event(random);
    else
      kill_at = {0, run(random), writes(random)};
    RunAndKill(root, kill_at);

    DBDomainBackup db(root, kRepairDomain, "");
    ASSERT_TRUE(db.OpenDB()) << db.LastErrorMsg();
    ASSERT_GE(RepairAll(db, false), 0) << db.LastErrorMsg();
    ExpectRepairedOnce(db, runs, round);

    // A further start finds nothing to do, and a repair handed a stale row changes nothing.
    EXPECT_EQ(RepairAll(db, false), 0);
    for (auto [bid, stale] : runs)
      EXPECT_TRUE(db.FixBackupHistory(kAdmin, &stale));
    ExpectRepairedOnce(db, runs, round);
    EXPECT_TRUE(db.CloseDB());
    if (HasFailure()) {
      ADD_FAILURE() << "killed after event " << kill_at.event << " or after " << kill_at.writes
                    << " writes into the repair of run " << kill_at.run;
      return;
    }
  }
}

}  // namespace
}  // namespace catalogue
