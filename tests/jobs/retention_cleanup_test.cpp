// The domain data cleaner on real catalogue files and a local storage: which snapshot-log rows,
// snapshots, versions, stored objects and backup runs go, what is counted and logged, and how a
// failing scope, a refusing storage or a stopped run are handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/db_domain_backup.h"
#include "host/ruv_globals.h"
#include "jobs/ruv_backup_data_cleaner.h"
#include "tests/backup/faulty_storage.h"
#include "tests/jobs/retention_cleanup_fixture.h"
#include "tests/jobs/ruv_backup_data_cleaner_test_peer.h"
#include "tests/support/sys_log_capture.h"

namespace jobs_test {
namespace {

using google::GOOGLE_APP;
using Fault = backup_test::FaultyStorage::Fault;
using Operation = backup_test::FaultyStorage::Operation;

// What one cleaner run returned, counted and logged, copied out so that a test can check it after
// the cleaner is gone. It is filled by RetentionCleanupTest::Run.
struct Outcome {
  bool Result = false;
  // Deleted versions and deleted backup runs added together. Removed snapshot-log rows, snapshot
  // files and the detail rows of a run are not in it: dropping two log rows, one snapshot and one
  // contact gives 1.
  int32_t Records = 0;
  // Counts a snapshot once, however many dropped log rows name it, and also when just the stored
  // copy was there to remove. A snapshot found in neither place adds nothing.
  int32_t Files = 0;
  int64_t DbBytes = 0;
  // Follows the sizes in the catalogue, not what the storage really gave up, so a version whose
  // object is already gone still adds its size.
  int64_t StorageBytes = 0;
  int64_t DbUsage = 0;
  int64_t FileUsage = 0;
  bool Failed = false;
  std::vector<std::string> Lines;  // "level|text" after the cleaner's prefix

  // Compares whole lines, level included, so "info|x" does not match "debug|x", nor a longer line
  // that contains it.
  bool Has(const std::string& line) const {
    return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
  }
  // Joins the lines for the failure message of an expectation, so that a failed test shows what
  // the cleaner logged.
  std::string All() const {
    std::string text;
    for (const std::string& line : Lines)
      text += line + "\n";
    return text;
  }
};

// Base of the tests here. GoogleTest builds a new object for each test, so each one starts from
// its own catalogue and leaves nothing for the next.
class RetentionCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override { f_.Prepare(); }
  // GoogleTest calls this even after a fatal assertion in the test body, so the settings and the
  // clock are put back for the tests that follow.
  void TearDown() override { f_.Finish(); }

  // One cleaner run; `storage` replaces the configured one.
  Outcome Run(int32_t retention, std::shared_ptr<storage::IStorageProvider> storage = nullptr,
              bool gmail = false) {
    Outcome out;
    // Has to exist before the cleaner does, so that the cleaner's first lines are captured too.
    test_support::SysLogCapture capture;
    {
      // The inner block ends the cleaner's life before the captured text is read, and the counters
      // are copied while it is still alive.
      jobs::RuvBackupDataCleaner cleaner(f_.Domain(), f_.Info(retention, gmail));
      // The replacement goes in between construction and execution, so the whole clean-up runs
      // against it. Without one the cleaner takes the configured storage.
      if (storage)
        jobs::RuvBackupDataCleanerTestPeer::UseStorage(cleaner, storage);
      out.Result = cleaner.ExecuteCleanupAsync();
      out.Records = cleaner.RecordsDeleted();
      out.Files = cleaner.SnapshotFilesDeleted();
      out.DbBytes = cleaner.DatabaseBytesFreed();
      out.StorageBytes = cleaner.StorageBytesFreed();
      out.DbUsage = cleaner.DomainDbUsageReduction();
      out.FileUsage = cleaner.DomainFileUsageReduction();
      out.Failed = cleaner.HasFailedScope();
      // Releasing the storage logs a line of its own, which some tests expect, so it has to happen
      // before the capture is read.
      cleaner.Dispose();
    }
    // Only the cleaner's lines for this domain are kept, with the prefix cut out:
    // "info|[DataCleaner] <domain>: Cleanup skipped: keep all records" becomes "info|Cleanup
    // skipped: keep all records".
    const std::string prefix = "[DataCleaner] " + f_.Domain() + ": ";
    std::istringstream lines(capture.Text());
    for (std::string line; std::getline(lines, line);) {
      // The check for a missing bar must come first. Once a bar is found, bar + 1 is at most the
      // line's length, which compare accepts as a start, so a line ending in the bar is skipped
      // without an exception.
      const size_t bar = line.find('|');
      if (bar == std::string::npos || line.compare(bar + 1, prefix.size(), prefix) != 0)
        continue;
      out.Lines.push_back(line.substr(0, bar) + "|" + line.substr(bar + 1 + prefix.size()));
    }
    // These three checks hold for each run of each test: the domain usage reductions equal the
    // bytes freed, and the catalogue password does not appear in the captured log.
    EXPECT_EQ(out.DbBytes, out.DbUsage);
    EXPECT_EQ(out.StorageBytes, out.FileUsage);
    EXPECT_EQ(capture.Text().find(kCleanupPassword), std::string::npos);
    return out;
  }

  // Wraps the storage configured at the time of the call, so it needs Prepare to have run. Calls
  // pass through to that storage until a test asks for a failure, which lets the test look at the
  // real objects afterwards through the fixture.
  std::shared_ptr<backup_test::FaultyStorage> Faulty() {
    std::shared_ptr<storage::IStorageProvider> inner =
        host::RuvGlobalsStorage::GetStorageProvider();
    return std::make_shared<backup_test::FaultyStorage>(inner);
  }

  RetentionCleanupFixture f_;
};

TEST_F(RetentionCleanupTest, KeepAllLogsOnlyItsLineAndOpensNothing) {
  f_.AddUser("a@x.example", "u1");
  f_.ContactVersions("u1", {"old"});
  f_.ContactSnapshot("u1", 100, {"old"});
  // The third argument is the row's time in Unix seconds and serves as its id; the cleaner judges
  // age by it. The fourth is the snapshot the row names.
  f_.Log(GOOGLE_APP::CONTACTS, "u1", f_.DaysAgo(400), 100);
  f_.AddRun(400);
  f_.AddRun(1);
  // A storage that fails every call shows that none is made.
  std::shared_ptr<backup_test::FaultyStorage> storage = Faulty();
  storage->FailBlobsContaining(Operation::Any, "", Fault::Throw);
  Outcome out = Run(-1, storage);
  EXPECT_TRUE(out.Result);
  // Compares the complete list, so one extra line of any level fails the test. A normal run also
  // logs "Storage provider initialized"; its absence here shows that the storage was not set up.
  EXPECT_EQ(out.Lines, (std::vector<std::string>{
                           "info|Initializing enhanced data cleaner for domain: " + f_.Domain() +
                               ", Retention policy: Keep all records (no cleanup)",
                           "info|Cleanup skipped: keep all records",
                           // Dispose releasing the storage the test handed in.
                           "debug|Storage provider disposed"}));
  EXPECT_EQ(storage->Calls(Operation::Any), 0);
  // The 400-day-old run and log row would both go under a 30-day setting, so their presence shows
  // that -1 really bypasses all the phases.
  EXPECT_EQ(f_.Runs().size(), 2u);
  EXPECT_EQ(f_.Logs(GOOGLE_APP::CONTACTS, "u1").size(), 1u);
}

// Contacts of one user: snapshot-log rows (age in days, snapshot), the snapshots present
// locally and in storage with their contacts, and what a 30-day clean-up must leave.
struct SnapshotCase {
  // Becomes the suffix of the test's name, so it must be unique in the list and hold just letters,
  // digits and underscores.
  std::string name;
  std::vector<std::pair<double, int32_t>> rows;
  std::map<int32_t, std::vector<std::string>> snapshots;  // written locally and uploaded
  std::set<int32_t> local_missing;                        // removed locally after the upload
  std::set<int32_t> stored_missing;                       // never uploaded
  std::vector<std::string> versions;
  // Rows are picked by age, so two rows of one case with the same age could not be told apart
  // here.
  std::vector<double> rows_left;  // ages
  std::set<std::string> versions_left;
  std::set<int32_t> snapshots_left;  // locally or in storage
  // Contact versions deleted. Listed names that have no version row, and dropped log rows, are not
  // part of it.
  int32_t records;
  int32_t files;
  bool result;
  std::string line;  // must be among the lines ("" for none)
};

// Takes WithParamInterface and not TestWithParam, because the latter derives from ::testing::Test
// as well and the class would then have that base twice.
class SnapshotSelectionTest : public RetentionCleanupTest,
                              public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(SnapshotSelectionTest, LeavesWhatKeptRowsNeed) {
  const SnapshotCase& c = GetParam();
  f_.AddUser("a@x.example", "u1");
  f_.ContactVersions("u1", c.versions);
  for (const auto& [number, names] : c.snapshots) {
    f_.ContactSnapshot("u1", number, names);
    const std::string path = f_.SnapshotPath(GOOGLE_APP::CONTACTS, "u1", number);
    // The upload reads the local file, so it has to come before the local removal below. A number
    // in both sets ends up nowhere, although a log row still names it.
    if (!c.stored_missing.contains(number))
      f_.Upload(path);
    if (c.local_missing.contains(number))
      std::filesystem::remove(std::filesystem::path(f_.Root()) / path);
  }
  for (const auto& [age, number] : c.rows)
    f_.Log(GOOGLE_APP::CONTACTS, "u1", f_.DaysAgo(age), number);
  Outcome out = Run(30);

  EXPECT_EQ(out.Result, c.result) << out.All();
  EXPECT_EQ(out.Records, c.records);
  EXPECT_EQ(out.Files, c.files);
  std::vector<std::pair<int32_t, int32_t>> want_rows;
  for (const auto& [age, number] : c.rows) {
    // Comparing doubles with == is exact here, as both lists hold the same literals of one case
    // and nothing is computed from them.
    if (std::find(c.rows_left.begin(), c.rows_left.end(), age) != c.rows_left.end())
      want_rows.emplace_back(f_.DaysAgo(age), number);
  }
  // A greater age is a smaller time, so after sorting the oldest row comes first, which is the
  // order the fixture returns the rows in.
  std::sort(want_rows.begin(), want_rows.end());
  EXPECT_EQ(f_.Logs(GOOGLE_APP::CONTACTS, "u1"), want_rows);
  for (const std::string& name : c.versions)
    EXPECT_EQ(f_.HasContact("u1", name), c.versions_left.contains(name)) << name;
  for (const auto& [number, names] : c.snapshots) {
    const std::string path = f_.SnapshotPath(GOOGLE_APP::CONTACTS, "u1", number);
    // Either copy counts as left, so a snapshot passes as removed only when it is gone from the
    // local folder and from storage.
    const bool left = f_.LocalFile(path) || f_.Stored(path);
    EXPECT_EQ(left, c.snapshots_left.contains(number)) << path;
    const bool existed = !c.local_missing.contains(number) || !c.stored_missing.contains(number);
    // A removed snapshot keeps its row in the root local index, with status 1. A snapshot that was
    // in neither place before the run is left out, since the cleaner had nothing to remove for it.
    if (existed && !left) {
      EXPECT_EQ(f_.RootIndexStatus(path), std::optional<int32_t>(1)) << path;
    }
  }
  if (!c.line.empty()) {
    std::string line = c.line;
    const std::string marker = "{path}";
    // The path is known only while the test runs, so the case text carries a marker. It is
    // replaced by the path of snapshot 100, the number the cases use for the one that may go.
    if (size_t at = line.find(marker); at != std::string::npos)
      line.replace(at, marker.size(), f_.SnapshotPath(GOOGLE_APP::CONTACTS, "u1", 100));
    EXPECT_TRUE(out.Has(line)) << line << "\n" << out.All();
  }
}

// In the first case rows 40 and 35 are past 30 days and both name snapshot 100, which lists a and
// b. Snapshot 200 is kept and lists b, so only a goes: one record, one file. In the storage-only
// case the local copy of 100 is missing, so its contacts are not worked out: version a stays,
// while the stored copy is removed and counted. With a kept snapshot missing, nothing at all may
// go.
INSTANTIATE_TEST_SUITE_P(
    RuvBackupDataCleanerTest, SnapshotSelectionTest,
    // name,
    // rows (age in days, snapshot), snapshots,
    // local_missing, stored_missing, versions,
    // rows_left, versions_left, snapshots_left, records, files, result,
    // line
    // clang-format off
    ::testing::Values(
        SnapshotCase{"TwoRowsNameTheDroppedSnapshot",
                     {{40, 100}, {35, 100}, {1, 200}}, {{100, {"a", "b"}}, {200, {"b", "c"}}},
                     {}, {}, {"a", "b", "c"},
                     {1}, {"b", "c"}, {200}, 1, 1, true,
                     "trace|    1 CONTACTS item(s) deleted for user u1"},
        SnapshotCase{"KeptAndDroppedRowNameOneSnapshot",
                     {{40, 100}, {1, 100}}, {{100, {"a"}}},
                     {}, {}, {"a"},
                     {1}, {"a"}, {100}, 0, 0, true,
                     "trace|    0 CONTACTS item(s) deleted for user u1"},
        SnapshotCase{"KeptSnapshotMissingSkipsTheScope",
                     {{40, 100}, {1, 200}}, {{100, {"a"}}, {200, {"b"}}},
                     {200}, {200}, {"a", "b"},
                     {40, 1}, {"a", "b"}, {100}, 0, 0, false,
                     ""},
        SnapshotCase{"CandidateOnlyInStorageCountsAsRemoved",
                     {{40, 100}, {1, 200}}, {{100, {"a"}}, {200, {"b"}}},
                     {100}, {}, {"a", "b"},
                     {1}, {"a", "b"}, {200}, 0, 1, true,
                     "trace|      Snapshot already absent: {path}"},
        SnapshotCase{"CandidateGoneEverywhere",
                     {{40, 100}, {1, 200}}, {{100, {"a"}}, {200, {"b"}}},
                     {100}, {100}, {"a", "b"},
                     {1}, {"a", "b"}, {200}, 0, 0, true,
                     "trace|      Snapshot file already absent: {path}"},
        SnapshotCase{"KeyWithoutVersionIsNotCounted",
                     {{40, 100}, {1, 200}}, {{100, {"a", "ghost"}}, {200, {"b"}}},
                     {}, {}, {"a", "b"},
                     {1}, {"b"}, {200}, 1, 1, true,
                     "trace|    1 CONTACTS item(s) deleted for user u1"}),
    // clang-format on
    [](const ::testing::TestParamInfo<SnapshotCase>& info) { return info.param.name; });

// Snapshot 200 is named by the kept row but was never written, so what it needs is unknown.
// Contact a is listed by the dropped snapshot 100 alone and would go if the cleaner carried on; it
// must stay, along with the file of 100.
TEST_F(RetentionCleanupTest, KeptSnapshotMissingIsASafetyFailureBeforeAnyDeletion) {
  f_.AddUser("a@x.example", "u1");
  f_.ContactVersions("u1", {"a"});
  f_.ContactSnapshot("u1", 100, {"a"});
  f_.Log(GOOGLE_APP::CONTACTS, "u1", f_.DaysAgo(40), 100);
  f_.Log(GOOGLE_APP::CONTACTS, "u1", f_.DaysAgo(1), 200);
  Outcome out = Run(30);
  const std::string path = f_.SnapshotPath(GOOGLE_APP::CONTACTS, "u1", 200);
  EXPECT_FALSE(out.Result);
  EXPECT_TRUE(out.Failed);
  EXPECT_TRUE(
      out.Has("error|Retention safety check failed for CONTACTS/u1, scope skipped: "
              "Reserved snapshot file missing: " +
              path))
      << out.All();
  EXPECT_TRUE(
      out.Has("error|Failed to cleanup data for user a@x.example: Reserved snapshot file "
              "missing: " +
              path))
      << out.All();
  EXPECT_TRUE(
      out.Has("warning|Cleanup completed with failed scopes; reporting failure so the "
              "completion marker is not written"));
  EXPECT_TRUE(f_.HasContact("u1", "a"));
  EXPECT_TRUE(f_.LocalFile(f_.SnapshotPath(GOOGLE_APP::CONTACTS, "u1", 100)));
}

TEST_F(RetentionCleanupTest, FailingScopeSkipsTheUsersLaterAppsOnly) {
  f_.AddUser("a@x.example", "u1");
  f_.AddUser("b@x.example", "u2");
  for (const std::string& user : std::vector<std::string>{"u1", "u2"}) {
    f_.ContactVersions(user, {"old", "new"});
    f_.ContactSnapshot(user, 100, {"old"});
    f_.ContactSnapshot(user, 200, {"new"});
    f_.Log(GOOGLE_APP::CONTACTS, user, f_.DaysAgo(40), 100);
    f_.Log(GOOGLE_APP::CONTACTS, user, f_.DaysAgo(1), 200);
    // The version has 10 bytes and its ".json" index row the default 7. Snapshot 200 of the Drive
    // is empty, so nothing kept needs f1 and a clean-up that reaches this Drive must delete it.
    f_.DriveVersions(false, user, {{"f1", 1, user + "/drives/f1_1", 10}});
    f_.DriveSnapshot(false, user, 100, {{"f1", 1}});
    f_.DriveSnapshot(false, user, 200, {});
    f_.Log(GOOGLE_APP::DRIVES, user, f_.DaysAgo(40), 100);
    f_.Log(GOOGLE_APP::DRIVES, user, f_.DaysAgo(1), 200);
  }
  // The first user's kept contacts snapshot cannot be read.
  std::filesystem::remove(std::filesystem::path(f_.Root()) /
                          f_.SnapshotPath(GOOGLE_APP::CONTACTS, "u1", 200));
  Outcome out = Run(30);
  EXPECT_FALSE(out.Result);
  EXPECT_TRUE(f_.HasContact("u1", "old"));
  EXPECT_TRUE(f_.HasVersion(false, "u1", "f1", 1));
  EXPECT_TRUE(f_.Stored("u1/drives/f1_1"));
  EXPECT_EQ(f_.Logs(GOOGLE_APP::DRIVES, "u1").size(), 2u);
  EXPECT_FALSE(f_.HasContact("u2", "old"));
  EXPECT_FALSE(f_.HasVersion(false, "u2", "f1", 1));
  EXPECT_FALSE(f_.Stored("u2/drives/f1_1"));
  EXPECT_FALSE(f_.Stored("u2/drives/f1_1.json"));
  EXPECT_EQ(f_.Logs(GOOGLE_APP::DRIVES, "u2").size(), 1u);
  // Both records are the second user's: the contact "old" and the version of f1. The first user
  // adds nothing, as the contacts scope fails before any deletion and the Drive scope is not
  // started.
  EXPECT_EQ(out.Records, 2);
  EXPECT_EQ(out.StorageBytes, 10 + 7);
  EXPECT_FALSE(out.Has("trace|  Cleaning DRIVES data for user u1")) << out.All();
  EXPECT_TRUE(out.Has("trace|  Cleaning DRIVES data for user u2"));
}

// Versions of one Drive that share stored objects: B reuses A's object by content, S is a
// shortcut to C's version, D and E share one object and both go, F's objects are already gone.
TEST_F(RetentionCleanupTest, SharedObjectsGoOnlyWithTheirLastVersion) {
  // Both passes use one catalogue. In the second the user Drive is still there but was already
  // cleaned, so the counts of that run belong to the shared drive alone.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared drive" : "user Drive");
    const std::string id = shared ? "d1" : "u1";
    const GOOGLE_APP app = shared ? GOOGLE_APP::SHAREDDRIVES : GOOGLE_APP::DRIVES;
    if (shared)
      f_.AddSharedDrive(id, "Team");
    else
      f_.AddUser("a@x.example", id);
    const std::string p = id + "/objects/";
    // The entries with a trailing false write no objects. B and S name objects written by A and C,
    // E names D's, and F names one that was never written, so its deletion has to cope with an
    // absent object.
    f_.DriveVersions(shared, id,
                     {{"A", 1, p + "A_1", 100},
                      {"B", 1, p + "A_1", 0, false},
                      {"C", 1, p + "C_1", 30},
                      {"S", 1, p + "C_1", 30, false},
                      {"D", 1, p + "D_1", 40},
                      {"E", 1, p + "D_1", 0, false},
                      {"F", 1, p + "F_1", 5, false}});
    f_.DriveSnapshot(shared, id, 100, {{"A", 1}, {"C", 1}, {"D", 1}, {"E", 1}, {"F", 1}});
    f_.DriveSnapshot(shared, id, 200, {{"B", 1}, {"S", 1}});
    f_.Log(app, id, f_.DaysAgo(40), 100);
    f_.Log(app, id, f_.DaysAgo(1), 200);

    Outcome out = Run(30);
    EXPECT_TRUE(out.Result) << out.All();
    // The version rows of A, C, D, E and F go, because kept snapshot 200 lists just B and S. A row
    // can go while its object stays.
    EXPECT_EQ(out.Records, 5);
    EXPECT_EQ(out.Files, 1);
    // D's object gives 40 and its index row 7; F adds its recorded 5 although nothing was stored.
    // E has size 0. The 100 of A and the 30 of C are not counted, since B and S still name those
    // objects.
    EXPECT_EQ(out.StorageBytes, 40 + 7 + 5);
    for (const char* file : {"A", "C", "D", "E", "F"})
      EXPECT_FALSE(f_.HasVersion(shared, id, file, 1)) << file;
    for (const char* file : {"B", "S"})
      EXPECT_TRUE(f_.HasVersion(shared, id, file, 1)) << file;
    for (const std::string& kept : std::vector<std::string>{p + "A_1", p + "C_1"}) {
      EXPECT_TRUE(f_.Stored(kept)) << kept;
      EXPECT_TRUE(f_.Stored(kept + ".json")) << kept;
      EXPECT_TRUE(f_.HasIndexRow(shared, id, kept + ".json")) << kept;
    }
    EXPECT_FALSE(f_.Stored(p + "D_1"));
    EXPECT_FALSE(f_.Stored(p + "D_1.json"));
    EXPECT_FALSE(f_.HasIndexRow(shared, id, p + "D_1.json"));

    // A second run over the same data must find nothing more, and above all must not take the
    // objects that are now held by B and S alone.
    Outcome again = Run(30);
    EXPECT_TRUE(again.Result) << again.All();
    EXPECT_EQ(again.Records, 0);
    EXPECT_EQ(again.StorageBytes, 0);
    EXPECT_TRUE(f_.Stored(p + "A_1"));
    EXPECT_TRUE(f_.Stored(p + "C_1"));
  }
}

// A storage failing in the middle of the deletions stands for a run stopped between a storage
// delete and the catalogue commit: the rows come back, and the next run finishes the job.
TEST_F(RetentionCleanupTest, RunStoppedAfterStorageDeletesConvergesOnTheNextRun) {
  f_.AddUser("a@x.example", "u1");
  f_.DriveVersions(false, "u1",
                   {{"A", 1, "u1/o/A_1", 10},
                    {"B", 1, "u1/o/B_1", 20},
                    {"K", 1, "u1/o/K_1", 30},
                    {"R", 1, "u1/o/K_1", 0, false}});
  f_.DriveSnapshot(false, "u1", 100, {{"A", 1}, {"B", 1}, {"K", 1}});
  f_.DriveSnapshot(false, "u1", 200, {{"R", 1}});
  f_.Log(GOOGLE_APP::DRIVES, "u1", f_.DaysAgo(40), 100);
  f_.Log(GOOGLE_APP::DRIVES, "u1", f_.DaysAgo(1), 200);

  std::shared_ptr<backup_test::FaultyStorage> storage = Faulty();
  // A version's data and its ".json" are deleted by separate calls, so this stops the scope with B
  // half way, while A may already be gone from storage.
  storage->FailBlobsContaining(Operation::Delete, "B_1.json", Fault::Throw);
  Outcome stopped = Run(30, storage);
  EXPECT_FALSE(stopped.Result);
  EXPECT_TRUE(
      stopped.Has("error|Failed to cleanup DRIVES data for user u1: Injected fault: "
                  "u1/o/B_1.json"))
      << stopped.All();
  // Nothing was committed for the scope, so nothing is counted, and the rows, the log and the
  // snapshot file needed to plan the deletion again are all still there.
  EXPECT_EQ(stopped.Records, 0);
  EXPECT_TRUE(f_.HasVersion(false, "u1", "A", 1));
  EXPECT_TRUE(f_.HasIndexRow(false, "u1", "u1/o/A_1.json"));
  EXPECT_TRUE(f_.LocalFile(f_.SnapshotPath(GOOGLE_APP::DRIVES, "u1", 100)));
  EXPECT_EQ(f_.Logs(GOOGLE_APP::DRIVES, "u1").size(), 2u);
  EXPECT_TRUE(f_.Stored("u1/o/K_1"));

  Outcome rerun = Run(30);
  EXPECT_TRUE(rerun.Result) << rerun.All();
  // A, B and K lose their rows. K's object stays because R names it, so its 30 bytes are missing
  // from the sum below, while A and B count in full even if the stopped run already took their
  // objects.
  EXPECT_EQ(rerun.Records, 3);
  EXPECT_EQ(rerun.StorageBytes, 10 + 7 + 20 + 7);
  for (const char* gone : {"u1/o/A_1", "u1/o/A_1.json", "u1/o/B_1", "u1/o/B_1.json"})
    EXPECT_FALSE(f_.Stored(gone)) << gone;
  EXPECT_TRUE(f_.Stored("u1/o/K_1"));
  EXPECT_TRUE(f_.Stored("u1/o/K_1.json"));
  EXPECT_TRUE(f_.HasIndexRow(false, "u1", "u1/o/K_1.json"));
  EXPECT_TRUE(f_.HasVersion(false, "u1", "R", 1));
  EXPECT_FALSE(f_.LocalFile(f_.SnapshotPath(GOOGLE_APP::DRIVES, "u1", 100)));
  EXPECT_EQ(f_.Logs(GOOGLE_APP::DRIVES, "u1").size(), 1u);
}

// The objects of a scope are deleted several at once; with two of them refused, the run fails
// on the first in list order, as a run deleting them one by one would, and the next run finishes.
TEST_F(RetentionCleanupTest, ConcurrentDeletesFailOnTheFirstRefusedObjectInListOrder) {
  f_.AddUser("a@x.example", "u1");
  std::vector<RetentionCleanupFixture::Version> versions;
  std::vector<std::pair<std::string, int64_t>> entries;
  for (int i = 0; i < 40; ++i) {
    // The zero in front makes the name order the same as the number order: F05 comes before F33
    // and also before F10.
    const std::string id = (i < 10 ? "F0" : "F") + std::to_string(i);
    versions.push_back({id, 1, "u1/o/" + id + "_1", 1});
    entries.push_back({id, 1});
  }
  f_.DriveVersions(false, "u1", versions);
  f_.DriveSnapshot(false, "u1", 100, entries);
  f_.DriveSnapshot(false, "u1", 200, {});
  f_.Log(GOOGLE_APP::DRIVES, "u1", f_.DaysAgo(40), 100);
  f_.Log(GOOGLE_APP::DRIVES, "u1", f_.DaysAgo(1), 200);

  std::shared_ptr<backup_test::FaultyStorage> storage = Faulty();
  // The later object is registered first, so an error naming F05 cannot come from the order of
  // these two calls. The text also matches the ".json" of each, yet the expected error names the
  // data object, which comes first in the list.
  storage->FailBlobsContaining(Operation::Delete, "u1/o/F33_1", Fault::Throw);
  storage->FailBlobsContaining(Operation::Delete, "u1/o/F05_1", Fault::Throw);
  Outcome stopped = Run(30, storage);
  EXPECT_FALSE(stopped.Result);
  EXPECT_TRUE(
      stopped.Has("error|Failed to cleanup DRIVES data for user u1: Injected fault: u1/o/F05_1"))
      << stopped.All();
  EXPECT_EQ(stopped.Records, 0);
  // Objects before the failing one must be gone, as they would be in a one-by-one run. Nothing is
  // expected of those after F05 other than the refused F33, because concurrent deletes may or may
  // not have reached them.
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(f_.Stored("u1/o/F0" + std::to_string(i) + "_1")) << i;
  EXPECT_TRUE(f_.Stored("u1/o/F05_1"));
  EXPECT_TRUE(f_.Stored("u1/o/F33_1"));
  EXPECT_TRUE(f_.HasVersion(false, "u1", "F00", 1));
  EXPECT_TRUE(f_.HasIndexRow(false, "u1", "u1/o/F00_1.json"));
  EXPECT_TRUE(f_.LocalFile(f_.SnapshotPath(GOOGLE_APP::DRIVES, "u1", 100)));

  Outcome rerun = Run(30);
  EXPECT_TRUE(rerun.Result) << rerun.All();
  // All 40 count, including those whose objects went in the stopped run, since their version rows
  // were still in the catalogue.
  EXPECT_EQ(rerun.Records, 40);
  for (const auto& version : versions) {
    EXPECT_FALSE(f_.Stored(version.RemotePath)) << version.RemotePath;
    EXPECT_FALSE(f_.Stored(version.RemotePath + ".json")) << version.RemotePath;
    EXPECT_FALSE(f_.HasVersion(false, "u1", version.FileId, 1)) << version.FileId;
  }
  EXPECT_FALSE(f_.LocalFile(f_.SnapshotPath(GOOGLE_APP::DRIVES, "u1", 100)));
}

// The next user's snapshot files are read while this user's objects go; a plan that changed in
// between (a newer run names the old snapshot again) is read again, not answered from before.
TEST_F(RetentionCleanupTest, SnapshotsReadAheadAreReadAgainWhenThePlanChanged) {
  f_.AddUser("a@x.example", "u1");
  f_.AddUser("b@x.example", "u2");
  for (const std::string user : {"u1", "u2"}) {
    f_.DriveVersions(false, user, {{"A", 1, user + "/o/A_1", 10}, {"B", 1, user + "/o/B_1", 20}});
    f_.DriveSnapshot(false, user, 100, {{"A", 1}});
    f_.DriveSnapshot(false, user, 200, {{"B", 1}});
    f_.Log(GOOGLE_APP::DRIVES, user, f_.DaysAgo(40), 100);
    f_.Log(GOOGLE_APP::DRIVES, user, f_.DaysAgo(1), 200);
  }
  // The first user's first deletion: the other user's plan changes.
  std::shared_ptr<backup_test::FaultyStorage> storage = Faulty();
  std::string first;
  // The callback holds references to locals of this test, so they must outlive the run. It acts
  // once, on the first delete of an A object, and does not assume which user the cleaner takes
  // first.
  storage->OnCall([&](Operation operation, const std::string& blob) {
    if (!first.empty() || operation != Operation::Delete ||
        blob.find("/o/A_1") == std::string::npos)
      return;
    first = blob.find("u1/") != std::string::npos ? "u1" : "u2";
    // The new row is half a day old and names snapshot 100 again. The other user's 40-day row may
    // still go, but 100 is now kept, and so is version A, which it lists.
    f_.Log(GOOGLE_APP::DRIVES, first == "u1" ? "u2" : "u1", f_.DaysAgo(0.5), 100);
  });
  Outcome out = Run(30, storage);
  EXPECT_TRUE(out.Result) << out.All();
  ASSERT_FALSE(first.empty());
  const std::string other = first == "u1" ? "u2" : "u1";
  EXPECT_FALSE(f_.HasVersion(false, first, "A", 1));
  EXPECT_FALSE(f_.Stored(first + "/o/A_1"));
  for (const char* kept : {"A", "B"}) {
    EXPECT_TRUE(f_.HasVersion(false, other, kept, 1)) << kept;
    EXPECT_TRUE(f_.Stored(other + "/o/" + kept + "_1")) << kept;
    EXPECT_TRUE(f_.Stored(other + "/o/" + kept + "_1.json")) << kept;
  }
  EXPECT_TRUE(f_.HasVersion(false, first, "B", 1));
  EXPECT_TRUE(f_.LocalFile(f_.SnapshotPath(GOOGLE_APP::DRIVES, other, 100)));
  // Three rows were logged for this user and the 40-day one is dropped. The two left name 200 and
  // 100.
  EXPECT_EQ(f_.Logs(GOOGLE_APP::DRIVES, other).size(), 2u);
  // The one record is version A of the user who was cleaned first; an answer from the snapshots
  // read ahead would have made it 2.
  EXPECT_EQ(out.Records, 1);
}

TEST_F(RetentionCleanupTest, SharedDriveWithoutLocalIndexFailsBeforeRemovingSnapshots) {
  f_.AddSharedDrive("d1", "No index");
  f_.AddSharedDrive("d2", "Fine");
  for (const std::string& id : std::vector<std::string>{"d1", "d2"}) {
    f_.DriveSnapshot(true, id, 100, {});
    f_.DriveSnapshot(true, id, 200, {});
    f_.Log(GOOGLE_APP::SHAREDDRIVES, id, f_.DaysAgo(40), 100);
    f_.Log(GOOGLE_APP::SHAREDDRIVES, id, f_.DaysAgo(1), 200);
  }
  // No snapshot of d2 lists Y. A version is a candidate only through a dropped snapshot that lists
  // it, so the run reports 0 items for d2.
  f_.DriveVersions(true, "d2", {{"Y", 1, "d2/o/Y_1", 1, false}});
  // The shared drives' data files exist; only d2 has its local index.
  f_.DriveVersions(true, "d1", {{"X", 1, "d1/o/X_1", 1, false}});
  std::filesystem::remove(std::filesystem::path(f_.Root()) / f_.Domain() / "teamdrives" / "d1" /
                          "localfiles.db9");
  f_.DriveIndex(true, "d2");
  // Removing a file that does not exist is no error, so this states the precondition outright:
  // without it the test could pass for another reason.
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(f_.Root()) / f_.Domain() /
                                       "teamdrives" / "d1" / "localfiles.db9"));
  Outcome out = Run(30);
  EXPECT_FALSE(out.Result);
  EXPECT_TRUE(
      out.Has("error|Failed to cleanup SharedDrive d1: Cannot open SharedDrive local "
              "index: d1."))
      << out.All();
  EXPECT_TRUE(f_.LocalFile(f_.SnapshotPath(GOOGLE_APP::SHAREDDRIVES, "d1", 100)));
  EXPECT_EQ(f_.Logs(GOOGLE_APP::SHAREDDRIVES, "d1").size(), 2u);
  // The failure of d1 does not stop d2, whose old snapshot and log row go as usual, though the run
  // as a whole reports failure.
  EXPECT_FALSE(f_.LocalFile(f_.SnapshotPath(GOOGLE_APP::SHAREDDRIVES, "d2", 100)));
  EXPECT_EQ(f_.Logs(GOOGLE_APP::SHAREDDRIVES, "d2").size(), 1u);
  EXPECT_TRUE(out.Has("trace|    0 SharedDrive item(s) deleted: d2"));
}

TEST_F(RetentionCleanupTest, GmailOnlyLogs) {
  f_.AddUser("a@x.example", "u1");
  // Gmail is switched on for this run. The skip is not a failure, so the result stays true.
  Outcome out = Run(0, nullptr, true);
  EXPECT_TRUE(out.Result) << out.All();
  EXPECT_TRUE(
      out.Has("trace|  Gmail retention cleanup skipped for user u1: Gmail has no version "
              "snapshots, nothing is safe to delete by version"));
  EXPECT_EQ(out.Records, 0);
}

TEST_F(RetentionCleanupTest, RunLinesAndSummaryInOrder) {
  // The arguments are age, status, detail rows and errors. The second run is just as old but has
  // status 20, and it is neither counted among the found runs nor deleted.
  const int32_t old_run = f_.AddRun(40, 10, 3, 2);
  const int32_t failed = f_.AddRun(40, 20);
  f_.AddRun(1, 15);
  Outcome out = Run(30);
  EXPECT_TRUE(out.Result) << out.All();
  EXPECT_EQ(out.Records, 1);
  // Three detail rows at 500, two errors at 200 and 1024 for the run itself: 1500 + 400 + 1024 =
  // 2924, the figure the summary lines below print.
  EXPECT_EQ(out.DbBytes, 3 * 500 + 2 * 200 + 1024);
  // Run ids are handed out in sequence, so the third run has the first one's id plus 2.
  EXPECT_EQ(f_.Runs(), (std::vector<int32_t>{failed, old_run + 2}));
  EXPECT_EQ(f_.DetailCount(old_run), 0);
  std::vector<std::string> info;
  // Drops the trace and debug lines. Warnings are kept on purpose, so that one in a successful run
  // would break the exact comparison below.
  for (const std::string& line : out.Lines) {
    if (line.rfind("info|", 0) == 0 || line.rfind("warning|", 0) == 0)
      info.push_back(line);
  }
  EXPECT_EQ(info, (std::vector<std::string>{
                      "info|Initializing enhanced data cleaner for domain: " + f_.Domain() +
                          ", Retention policy: Fixed retention (30 days)",
                      "info|=== Starting Enhanced Data Retention Cleanup ===",
                      "info|Phase 1: Cleaning user application data",
                      "info|Cleaning up user application data",
                      "info|Phase 2: Cleaning SharedDrives data",
                      "info|Cleaning up SharedDrives data",
                      "info|Phase 3: Cleaning backup history records",
                      "info|Cleaning up backup history records",
                      "info|Found 2 backup history records",
                      "info|Will delete 1 backup history records (keeping 1)",
                      "info|=== Cleanup Summary ===",
                      "info|Records deleted: 1",
                      "info|Snapshot files deleted: 0",
                      "info|Database space freed: " + host::RuvUtilities::ToPrettySize(2924),
                      "info|Storage space freed: " + host::RuvUtilities::ToPrettySize(0),
                      "info|Total space freed: " + host::RuvUtilities::ToPrettySize(2924),
                      "info|Domain DB usage reduced by: " + host::RuvUtilities::ToPrettySize(2924),
                      "info|Domain file usage reduced by: " + host::RuvUtilities::ToPrettySize(0),
                      "info|=======================",
                      "info|=== Data Retention Cleanup Completed ==="}));
  EXPECT_TRUE(out.Has("debug|Storage provider initialized"));
  EXPECT_TRUE(out.Has("debug|Storage provider disposed"));
  // Deleting a run changes backup.db9, so the changed file must have been uploaded to storage by
  // the end.
  EXPECT_TRUE(f_.Stored(f_.Domain() + "/backup.db9"));
}

TEST_F(RetentionCleanupTest, StorageRefusingTheHistoryUploadFailsThatRun) {
  const int32_t bid = f_.AddRun(40, 10, 1, 0);
  f_.AddRun(1);
  std::shared_ptr<backup_test::FaultyStorage> storage = Faulty();
  // The storage answers false and throws nothing, so the cleaner has to check the result of the
  // save itself.
  storage->FailBlobsContaining(Operation::SaveFile, "backup.db9", Fault::ReturnFalse);
  Outcome out = Run(30, storage);
  EXPECT_FALSE(out.Result);
  EXPECT_TRUE(out.Has("error|Failed to delete backup record BID=" + std::to_string(bid) +
                      ": Storage did not save database file: " + f_.Domain() + "/backup.db9"))
      << out.All();
  // A deletion is counted after its upload has succeeded. The local row is gone all the same,
  // which leaves the 1-day-old run as the only one.
  EXPECT_EQ(out.Records, 0);
  EXPECT_EQ(out.DbBytes, 0);
  EXPECT_EQ(f_.Runs().size(), 1u);
}

TEST_F(RetentionCleanupTest, RunDeletedBySomeoneElseRollsBackItsRows) {
  // The oldest run is deleted first, so its upload is the moment to remove the second run's row
  // before the cleaner gets to it.
  const int32_t first = f_.AddRun(50);
  const int32_t second = f_.AddRun(40, 10, 2, 1);
  f_.AddRun(1);
  std::shared_ptr<backup_test::FaultyStorage> storage = Faulty();
  // While the first deletion uploads backup.db9, another writer removes the second run's row.
  bool done = false;
  // The flag lets this act on the first upload of backup.db9 alone. The assertion inside leaves
  // just the callback, not the test, when it fails.
  storage->OnCall([&](Operation operation, const std::string& blob) {
    if (done || operation != Operation::SaveFile || blob.find("backup.db9") == std::string::npos)
      return;
    done = true;
    catalogue::DBDomainBackup db(f_.Root(), f_.Domain(), kCleanupPassword);
    ASSERT_TRUE(db.OpenDB());
    db.DeleteBackupHistory(second);
    db.CloseDB();
  });
  Outcome out = Run(30, storage);
  EXPECT_FALSE(out.Result);
  EXPECT_TRUE(out.Has("error|Failed to delete backup record BID=" + std::to_string(second) +
                      ": Backup history record does not exist: BID=" + std::to_string(second)))
      << out.All();
  EXPECT_EQ(out.Records, 1);
  // The two detail rows are still there because the cleaner's deletion of them is rolled back when
  // it finds that the run's own row does not exist. Only the first run is counted.
  EXPECT_EQ(f_.DetailCount(second), 2);
  const std::vector<int32_t> runs = f_.Runs();
  EXPECT_EQ(std::count(runs.begin(), runs.end(), first), 0);
}

TEST_F(RetentionCleanupTest, HistoryPagingStopsAtTheFirstPageReaching2000) {
  // Paging goes on until the total is at least 2000 and then stops, which here happens at 2010, so
  // the last 20 runs are not looked at. All are one day old, hence nothing is deleted.
  f_.AddRuns(2030, 1);
  Outcome out = Run(30);
  EXPECT_TRUE(out.Result);
  EXPECT_TRUE(out.Has("info|Found 2010 backup history records")) << out.All();
  EXPECT_TRUE(out.Has("debug|No backup history records to delete based on retention policy"));
}

// A year of daily backups: one run and one contacts log row a day, a new snapshot every 7 days
// (the runs between changed nothing), each snapshot with one contact of its own.
struct YearCase {
  const char* name;
  int32_t retention;
  size_t kept;  // runs and log rows
};

class YearOfRunsTest : public RetentionCleanupTest,
                       public ::testing::WithParamInterface<YearCase> {};

TEST_P(YearOfRunsTest, RunsAndSnapshotsFollowTheSetting) {
  const YearCase& c = GetParam();
  f_.AddUser("a@x.example", "u1");
  std::vector<std::string> names;
  // Days 1 to 365 give (day - 1) / 7 from 0 to 52, so 53 snapshots are needed; the last one has
  // day 365 alone.
  for (int32_t week = 0; week < 53; ++week)
    names.push_back("c" + std::to_string(week));
  f_.ContactVersions("u1", names);
  for (int32_t week = 0; week < 53; ++week)
    f_.ContactSnapshot("u1", 1000 + week, {names[week]});
  for (int32_t day = 1; day <= 365; ++day) {
    // The half day keeps ages away from whole-day limits: day 30 is 29.5 days old and stays under
    // a 30-day setting, day 31 is 30.5 and goes. Days 1 to 7 name snapshot 1000, day 8 names 1001.
    f_.Log(GOOGLE_APP::CONTACTS, "u1", f_.DaysAgo(day - 0.5), 1000 + (day - 1) / 7);
    f_.AddRun(day - 0.5);
  }
  Outcome out = Run(c.retention);
  EXPECT_TRUE(out.Result) << out.All();
  const auto rows = f_.Logs(GOOGLE_APP::CONTACTS, "u1");
  EXPECT_EQ(rows.size(), c.kept);
  EXPECT_EQ(f_.Runs().size(), c.kept);
  // The snapshots that must stay are taken from the rows left, so the same checks serve all
  // settings: a snapshot and its contact stay exactly when some remaining row names it.
  std::set<int32_t> named;
  for (const auto& [sid, number] : rows)
    named.insert(number);
  int32_t removed = 0;
  for (int32_t week = 0; week < 53; ++week) {
    const bool kept = named.contains(1000 + week);
    EXPECT_EQ(f_.LocalFile(f_.SnapshotPath(GOOGLE_APP::CONTACTS, "u1", 1000 + week)), kept);
    EXPECT_EQ(f_.HasContact("u1", names[week]), kept);
    removed += kept ? 0 : 1;
  }
  EXPECT_EQ(out.Files, removed);
  // Each removed snapshot takes one contact with it, and each dropped run is a record as well.
  // With 30 days the rows left name snapshots 1000 to 1004, so 48 contacts and 335 runs give 383.
  EXPECT_EQ(out.Records, removed + static_cast<int32_t>(365 - c.kept));
}

// The tiered setting leaves 7 + 23 + 50 = 80 of the 365, so 285 runs go. Keeping all leaves 365
// and both sums come to 0.
INSTANTIATE_TEST_SUITE_P(RetentionCleanupTest, YearOfRunsTest,
                         ::testing::Values(YearCase{"KeepAll", -1, 365},
                                           YearCase{"ThirtyDays", 30, 30},
                                           YearCase{"Tiered", 0, 7 + 23 + 50}),
                         [](const ::testing::TestParamInfo<YearCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace jobs_test
