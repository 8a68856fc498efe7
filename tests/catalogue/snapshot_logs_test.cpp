// The snapshot logs of a user application and of a shared drive on real snapshots.db9 files: rows
// newest first, the newest snapshot number, duplicate run times, deletes by run time, and a
// failed delete that reaches the caller after it was logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/catalogue_time.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "docdb/document/platform_errors.h"
#include "host/ruv_utilities.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

// The local date-time of a Unix time in seconds, as stored.
docdb::DateTime SnapshotRunAt(int64_t seconds) {
  return ToStoredDateTime(host::RuvUtilities::FromUnixTimestampSecond(seconds));
}

// What the shared fixture needs to know of one log: its class, its row type and how to make it.
// Another log joins the tests with these three members and an entry in Scopes.
struct UserLog {
  using Log = DBUserSnapshotLogs;
  using Row = SnapshotLog;
  static Log Make(const std::string& root) {
    return Log(root, "Example.com", "user1", google::GOOGLE_APP::CALENDARS, "");
  }
};
struct TeamLog {
  using Log = DBTeamSnapshotLogs;
  using Row = TeamSnapshotLog;
  static Log Make(const std::string& root) { return Log(root, "Example.com", "drive1", ""); }
};

// Runs each shared test against a log opened afresh in SetUp. A failed open there is fatal, so the
// test body does not run on a closed file.
template <class Scope>
class DBSnapshotLogsTest : public fixtures::CatalogueTest {
 protected:
  using Row = typename Scope::Row;
  void SetUp() override { ASSERT_TRUE(log_.OpenDB()) << log_.LastErrorMsg(); }
  void TearDown() override { log_.CloseDB(); }

  // The SID is the run time in Unix seconds and also the row's key, so two runs in the same second
  // collide.
  static Row Run(int32_t sid, int32_t snapshot) {
    Row row;
    row.SID = sid;
    row.SnapshotId = snapshot;
    return row;
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Insert(std::initializer_list<std::pair<int32_t, int32_t>> runs) {
    for (auto [sid, snapshot] : runs)
      ASSERT_TRUE(log_.InsertSnapshotLog(Run(sid, snapshot))) << log_.LastErrorMsg();
  }
  std::vector<int32_t> Sids(const docdb::DateTime& before) {
    std::vector<int32_t> sids;
    for (const Row& row : log_.GetAllSnapshotLogs(before))
      sids.push_back(row.SID);
    return sids;
  }

  // Root() comes from the base class, which is complete before this member is initialised.
  typename Scope::Log log_ = Scope::Make(Root());
};

using Scopes = ::testing::Types<UserLog, TeamLog>;
TYPED_TEST_SUITE(DBSnapshotLogsTest, Scopes);

TYPED_TEST(DBSnapshotLogsTest, RowsComeNewestFirstAndStopBeforeTheGivenTime) {
  // The base class depends on the template parameter, so its members are found only through
  // `this`.
  this->Insert({{200, 2}, {100, 1}, {300, 3}});
  using V = std::vector<int32_t>;
  // The smallest date-time stands for no bound at all, not for a bound that nothing can precede.
  EXPECT_EQ(this->Sids(docdb::DateTime::MinValue()), (V{300, 200, 100}));
  // The bound is exclusive: the run at 200 is left out, and 301 is needed to include the one at
  // 300.
  EXPECT_EQ(this->Sids(SnapshotRunAt(200)), (V{100}));
  EXPECT_EQ(this->Sids(SnapshotRunAt(301)), (V{300, 200, 100}));
  EXPECT_EQ(this->Sids(SnapshotRunAt(100)), V{});
}

TYPED_TEST(DBSnapshotLogsTest, LastIdIsTheNewestRunsWhateverTheInsertOrder) {
  // Captured before the first call, so that anything logged for the empty file would show.
  fixtures::SysLogCapture log;
  EXPECT_EQ(this->log_.GetLastSnapshotLogID(), 0);
  EXPECT_EQ(log.Text(), "") << "an empty log is no failure";
  // The newest run goes in first. Taking the row inserted last would give 22 instead of 33.
  this->Insert({{300, 33}, {100, 11}, {200, 22}});
  EXPECT_EQ(this->log_.GetLastSnapshotLogID(), 33);
}

TYPED_TEST(DBSnapshotLogsTest, RunTimeZeroTakesTheNextKey) {
  // A SID of 0 asks the store for a key, so two such rows do not collide, and the later one gets
  // the higher key and counts as the newer run.
  this->Insert({{0, 5}, {0, 6}});
  std::vector<int32_t> sids = this->Sids(docdb::DateTime::MinValue());
  ASSERT_EQ(sids.size(), 2u);
  EXPECT_GT(sids[0], sids[1]);
  EXPECT_GT(sids[1], 0);
  EXPECT_EQ(this->log_.GetLastSnapshotLogID(), 6);
}

TYPED_TEST(DBSnapshotLogsTest, DeleteCountsOnlyStoredRunTimes) {
  this->Insert({{100, 1}, {200, 2}, {300, 3}});
  // 999 matches no row and is passed over without an error, so the count is 1.
  EXPECT_EQ(this->log_.DeleteSnapshotLogs({100, 999}), 1);
  EXPECT_EQ(this->Sids(docdb::DateTime::MinValue()), (std::vector<int32_t>{300, 200}));
  EXPECT_EQ(this->log_.DeleteSnapshotLogs({}), 0);
  // The repeated 300 finds its row already gone and adds nothing: three ids, two deletes.
  EXPECT_EQ(this->log_.DeleteSnapshotLogs({300, 200, 300}), 2);
  EXPECT_EQ(this->log_.GetLastSnapshotLogID(), 0);
}

TYPED_TEST(DBSnapshotLogsTest, FailedDeleteIsLoggedThenRaised) {
  this->Insert({{100, 1}});
  // Closing the file is what makes the delete fail.
  ASSERT_TRUE(this->log_.CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_THROW(this->log_.DeleteSnapshotLogs({100, 999}), std::exception);
  // The trace line carries every id asked for, joined by commas, so the log shows what the failed
  // call was meant to delete.
  EXPECT_NE(log.Text().find("trace|DeleteSnapshotLogs: _ids = 100,999"), std::string::npos)
      << log.Text();
  EXPECT_FALSE(this->log_.LastErrorMsg().empty());
  // Opened again to read the row back; the exception alone would not prove that it is still
  // stored.
  ASSERT_TRUE(this->log_.OpenDB());
  EXPECT_EQ(this->log_.GetLastSnapshotLogID(), 1) << "nothing was deleted";
}

using DBUserSnapshotLogsTest = DBSnapshotLogsTest<UserLog>;
using DBTeamSnapshotLogsTest = DBSnapshotLogsTest<TeamLog>;

TEST_F(DBUserSnapshotLogsTest, DuplicateRunTimeFailsWithTheEnginesMessage) {
  Insert({{100, 1}});
  fixtures::SysLogCapture log;
  // The user log leaves the duplicate to the engine, so the refusal arrives as a failure with an
  // error message and a trace line.
  EXPECT_FALSE(log_.InsertSnapshotLog(Run(100, 2)));
  EXPECT_NE(log_.LastErrorMsg().find("duplicate key"), std::string::npos) << log_.LastErrorMsg();
  EXPECT_NE(log.Text().find("trace|InsertSnapshotLog: item =SnapshotLog"), std::string::npos)
      << log.Text();
  EXPECT_EQ(log_.GetLastSnapshotLogID(), 1);
}

TEST_F(DBTeamSnapshotLogsTest, DuplicateRunTimeIsRefusedWithoutWriting) {
  Insert({{100, 1}});
  fixtures::SysLogCapture log;
  // The shared drive log also returns false but logs nothing, so its callers cannot count on a
  // trace line to explain the result.
  EXPECT_FALSE(log_.InsertSnapshotLog(Run(100, 2)));
  EXPECT_EQ(log.Text(), "") << "no failure, only a refusal";
  EXPECT_EQ(log_.GetLastSnapshotLogID(), 1) << "the stored row is unchanged";
}

TEST_F(DBUserSnapshotLogsTest, LogLiesInTheApplicationFolderWithoutATempFolder) {
  EXPECT_EQ(log_.DBFileNameBase(), "example.com/user1/calendars/snapshots.db9");
  EXPECT_EQ(log_.DBType(), RarOzurid_DB_TYPE::USER_SNAPSHOT_LOG);
  // The domain is lower-cased on the way into the path, so any spelling of it leads to the same
  // file.
  EXPECT_EQ(DBUserSnapshotLogs::GetUserSnapshotFileFile(Root(), "EXAMPLE.com", "user1",
                                                        google::GOOGLE_APP::CALENDARS),
            log_.DBFilePath());
  std::string tasks = DBUserSnapshotLogs::GetUserSnapshotFileFile(Root(), "example.com", "user1",
                                                                  google::GOOGLE_APP::TASKS);
  EXPECT_EQ(tasks, Root() + "/example.com/user1/tasks/snapshots.db9");
  // Asking for the path also creates the application's folder, though no log has been opened
  // there.
  EXPECT_TRUE(fs::is_directory(fs::path(tasks).parent_path()));
  EXPECT_FALSE(fs::exists(RootPath() / "example.com" / "user1" / "temp"));
  // A domain or a user that steps up through ".." is refused with an exception, which keeps the
  // path below the root.
  for (auto [domain, user] : {std::pair{"../x", "user1"}, std::pair{"example.com", "../../u"}}) {
    EXPECT_THROW(DBUserSnapshotLogs::GetUserSnapshotFileFile(Root(), domain, user,
                                                             google::GOOGLE_APP::DRIVES),
                 docdb::ArgumentException);
  }
  EXPECT_FALSE(fs::exists(RootPath() / "example.com" / "user1" / "drives"));
}

TEST_F(DBTeamSnapshotLogsTest, LogLiesInTheSharedDriveFolder) {
  // Shared drives lie under a "teamdrives" folder inside the domain's, in the place where a user's
  // folder would be.
  EXPECT_EQ(log_.DBFileNameBase(), "example.com/teamdrives/drive1/snapshots.db9");
  EXPECT_EQ(log_.DBType(), RarOzurid_DB_TYPE::TEAMDRIVE_SNAPSHOTS);
}

}  // namespace
}  // namespace catalogue
