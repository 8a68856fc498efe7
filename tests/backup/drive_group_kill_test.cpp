// Drive and shared-drive runs killed with SIGKILL between an object's durable save and the commit
// of the group that holds its rows, and runs whose group commit fails. The next run must store
// the missing items again under the same object names: every item restorable, no version row
// twice, no object in the storage that no version row names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>

#include "backup/drive_object_name.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_user_drives.h"
#include "tests/backup/drive_backup_fixture.h"
#include "tests/backup/snapshot_app_test_support.h"
#include "tests/support/sys_log_capture.h"

namespace backup_test {
namespace drive_group_kill_test {

using nlohmann::json;
namespace fs = std::filesystem;

// Written after an object's save returned: the first moment its rows may be committed.
constexpr char kDriveStoredLine[] = "Sync. to storage True: #";
constexpr char kSharedStoredLine[] = "(True) | #";
constexpr std::chrono::hours kNeverByAge{1};

struct StoredState {
  std::set<std::string> rows;     // RemotePath of every file's version row, each path once
  size_t row_count = 0;           // version rows, folders' included
  size_t key_count = 0;           // distinct version keys (My Drive only)
  std::set<std::string> objects;  // data and metadata objects in the storage
};

class DriveGroupKillTest : public ::testing::Test, public DriveBackupFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Prepare("Local", true, {{"IsAutoRestoreDBFromStore", true}}));
  }
  void TearDown() override { Finish(); }

  static json Files() {
    json files =
        json::array({{{"name", "Folder"}, {"mimeType", "application/vnd.google-apps.folder"}}});
    for (int i = 0; i < 8; ++i)
      files.push_back({{"name", "g" + std::to_string(i) + ".bin"}, {"contentSize", 1500 + 91 * i}});
    files.push_back({{"name", "Doc"}, {"mimeType", "application/vnd.google-apps.document"}});
    return files;
  }

  std::unique_ptr<backup::Task4Drive> RunGrouped(const std::string& email,
                                                 backup::DriveRowGroup::Limits limits) {
    ClearSaved();
    auto task = DriveTask(email);
    task->RowGroupLimits = limits;
    task->StartBackupAsync({});
    clock_->Advance(std::chrono::seconds(5));
    return task;
  }

  std::unique_ptr<backup::Task4SharedDrive> RunSharedGrouped(const std::string& drive,
                                                             backup::DriveRowGroup::Limits limits) {
    ClearSaved();
    auto task = SharedTask(drive);
    task->RowGroupLimits = limits;
    task->StartBackupAsync({});
    clock_->Advance(std::chrono::seconds(5));
    return task;
  }

  // A child runs `run` and is killed right after its `count`-th log line holding `line`.
  void KillAfterLine(const std::function<void()>& run, const std::string& line, size_t count) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::atomic<size_t> seen{0};
      snapapp_test::ScopedLineHook hook([&](const std::string& text) {
        if (text.find(line) != std::string::npos && ++seen == count)
          ::raise(SIGKILL);
      });
      run();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before the kill";
    clock_->Advance(std::chrono::seconds(5));
  }

  // The objects under `folder` in the local storage, and the paths the version rows name.
  StoredState Objects(const std::string& folder) {
    StoredState state;
    const fs::path base = Data() / host::RuvGlobals::StorageContainerName;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(base / folder, error);
         !error && it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = fs::relative(it->path(), base).generic_string();
      if (it->is_regular_file() && !name.ends_with(".db9") && !name.ends_with(".cfg"))
        state.objects.insert(name);
    }
    return state;
  }
  StoredState DriveState(const std::string& email) {
    catalogue::DBUserDrives drives(Index().string(), fake_.Domain(), UserId(email), kDrivePassword);
    EXPECT_TRUE(drives.OpenDB());
    StoredState state = Objects(drives.ServiceFolder());
    for (catalogue::OptionalText path : drives.StoredFilePaths()) {
      if (!path.value_or("").empty())
        state.rows.insert(*path);
      ++state.row_count;
    }
    state.key_count = drives.StoredVersionKeys().value_or(std::unordered_set<std::string>{}).size();
    drives.CloseDB();
    return state;
  }
  StoredState SharedState(const std::string& drive) {
    catalogue::DBTeamDrive files(Index().string(), fake_.Domain(), drive, kDrivePassword);
    EXPECT_TRUE(files.OpenDB());
    StoredState state = Objects(files.DriveFolder());
    for (catalogue::OptionalText path : files.StoredFilePaths()) {
      if (!path.value_or("").empty())
        state.rows.insert(*path);
    }
    files.CloseDB();
    return state;
  }
  // Objects that no version row names, as a data object or as its metadata object.
  static std::vector<std::string> Unnamed(const StoredState& state) {
    std::vector<std::string> unnamed;
    for (const std::string& object : state.objects) {
      const std::string data =
          object.ends_with(".json") ? object.substr(0, object.size() - 5) : object;
      if (!state.rows.contains(data))
        unnamed.push_back(object);
    }
    return unnamed;
  }
  void ExpectComplete(const StoredState& state, const std::vector<std::string>& faults,
                      bool drive) {
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    EXPECT_TRUE(Unnamed(state).empty()) << "objects no row names:" << Joined(Unnamed(state));
    if (drive) {
      EXPECT_EQ(state.row_count, state.key_count) << "a version row is there twice";
    }
  }

  test_support::SysLogCapture log_;  // the stored-object lines are at trace level
};

// Killed after the third stored object: with a group that only the run's end commits, none of
// the stored files has a row; with groups of two, the first group's rows stay and those files
// are not stored again.
TEST_F(DriveGroupKillTest, MyDriveKilledBeforeItsGroupCommitThenRerun) {
  struct Case {
    const char* name;
    size_t group;
  };
  for (const Case& c : {Case{"one group for the run", 1000}, Case{"groups of two", 2}}) {
    SCOPED_TRACE(c.name);
    const std::string email = NewDriveUser(Files());
    const backup::DriveRowGroup::Limits limits{c.group, kNeverByAge};
    KillAfterLine([&] { RunGrouped(email, limits); }, kDriveStoredLine, 3);
    StoredState killed = DriveState(email);
    EXPECT_FALSE(Unnamed(killed).empty()) << "no stored object was waiting for its group";
    EXPECT_LE(killed.rows.size(), c.group == 2 ? 2u : 0u);

    auto rerun = RunGrouped(email, limits);
    EXPECT_EQ(rerun->Status(), 10) << Joined(Messages(*rerun));
    for (const std::string& committed : killed.rows) {
      for (const std::string& saved : SavedObjects())
        EXPECT_FALSE(saved.starts_with(committed)) << "stored again: " << saved;
    }
    ExpectComplete(DriveState(email), CheckDrive(email), true);
  }
}

TEST_F(DriveGroupKillTest, SharedDriveKilledBeforeItsGroupCommitThenRerun) {
  for (size_t group : {size_t{1000}, size_t{2}}) {
    SCOPED_TRACE("groups of " + std::to_string(group));
    const std::string drive = NewSharedDrive(Files());
    const backup::DriveRowGroup::Limits limits{group, kNeverByAge};
    KillAfterLine([&] { RunSharedGrouped(drive, limits); }, kSharedStoredLine, 3);
    StoredState killed = SharedState(drive);
    EXPECT_FALSE(Unnamed(killed).empty()) << "no stored object was waiting for its group";
    EXPECT_LE(killed.rows.size(), group == 2 ? 2u : 0u);

    auto rerun = RunSharedGrouped(drive, limits);
    EXPECT_EQ(rerun->Status(), 10) << Joined(Messages(*rerun));
    for (const std::string& committed : killed.rows) {
      for (const std::string& saved : SavedObjects())
        EXPECT_FALSE(saved.starts_with(committed)) << "stored again: " << saved;
    }
    ExpectComplete(SharedState(drive), CheckShared(drive), false);
  }
}

// Another writer records one of the run's versions while the run stores it: the group's commit
// is refused as a whole, so none of its files is recorded or kept in the snapshot. Once that row
// is gone, the next run stores every file again under the same names.
TEST_F(DriveGroupKillTest, FailedGroupCommitLeavesItsFilesForTheNextRun) {
  const std::string email = NewDriveUser();
  const std::vector<std::string> ids =
      fake_.AddDriveFiles(email, json::array({{{"name", "a.bin"}, {"contentSize", 1200}},
                                              {{"name", "b.bin"}, {"contentSize", 1300}},
                                              {{"name", "c.bin"}, {"contentSize", 1400}}}));
  auto other_writer = [&] {
    return catalogue::DBUserDrives(Index().string(), fake_.Domain(), UserId(email), kDrivePassword);
  };
  std::string injected;  // the other writer's version key
  std::once_flag once;
  OnSave([&](const std::string& name) {
    if (name.ends_with(".json") || name.ends_with(".db9") || name.ends_with(".cfg"))
      return;
    std::call_once(once, [&] {
      const std::string tail = name.substr(name.rfind('/') + 1);
      for (const std::string& id : ids) {
        const std::string key = backup::DriveObjectKey(id).value_or("") + "_";
        if (!tail.starts_with(key))
          continue;
        std::vector<catalogue::BackupFile> rows(1);
        rows[0].FileId = id;
        rows[0].Version = std::stoll(tail.substr(key.size()));
        rows[0].RemotePath = name;
        auto other = other_writer();
        if (other.OpenDB() && other.InsertBackupFiles(rows) == 1)
          injected = rows[0].UniqueIndexed();
        other.CloseDB();
      }
    });
  });
  auto failed = RunGrouped(email, {1000, kNeverByAge});
  OnSave({});
  ASSERT_FALSE(injected.empty());
  EXPECT_EQ(failed->Status(), 20) << Joined(Messages(*failed));
  EXPECT_TRUE(HasMessage(*failed, "Insert backup record failed")) << Joined(Messages(*failed));
  EXPECT_EQ(DriveState(email).key_count, 1u) << "only the other writer's row";
  {
    auto other = other_writer();
    ASSERT_TRUE(other.OpenDB());
    EXPECT_TRUE(other.DeleteFileDataByUniqueId(injected));
    other.CloseDB();
  }

  auto rerun = RunGrouped(email, {1000, kNeverByAge});
  EXPECT_EQ(rerun->Status(), 10) << Joined(Messages(*rerun));
  EXPECT_EQ(SavedObjects().size(), 2 * ids.size()) << Joined(SavedObjects());
  ExpectComplete(DriveState(email), CheckDrive(email), true);
}

}  // namespace drive_group_kill_test
}  // namespace backup_test
