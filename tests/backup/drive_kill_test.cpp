// Drive and shared-drive runs killed with SIGKILL at chosen moments: a forked child runs the
// backup and dies at a storage call (between the metadata and the data upload, during the
// catalogue uploads, during the rebuild of the local index) or after its k-th log line (the
// listing, the pairing, the clone and edits of a shared drive's snapshot). A run afterwards must
// succeed and leave a backup the restorability checker finds whole, locally and from the storage
// alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/backup/drive_backup_fixture.h"
#include "tests/backup/snapshot_app_test_support.h"

namespace backup_test {
namespace drive_kill_test {

using nlohmann::json;
using Op = FaultyStorage::Operation;
namespace fs = std::filesystem;

bool IsObject(const std::string& name) {
  return !name.ends_with(".db9") && !name.ends_with(".cfg");
}

class DriveKillTest : public ::testing::Test, public DriveBackupFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Prepare("Local", true, {{"IsAutoRestoreDBFromStore", true}}));
  }
  void TearDown() override { Finish(); }

  static json Files() {
    json files =
        json::array({{{"name", "Folder"}, {"mimeType", "application/vnd.google-apps.folder"}}});
    for (int i = 0; i < 6; ++i)
      files.push_back({{"name", "f" + std::to_string(i) + ".bin"}, {"contentSize", 2000 + 77 * i}});
    files.push_back({{"name", "Doc"}, {"mimeType", "application/vnd.google-apps.document"}});
    return files;
  }

  // Forks a child that runs `run` and is killed when `at_call` holds for a storage call, or
  // after its `at_line`-th log line with `mine` in it (0: no line kill).
  void KillChild(const std::function<void()>& run,
                 const std::function<bool(Op, const std::string&)>& at_call, size_t at_line,
                 const std::string& mine) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      size_t seen = 0;
      snapapp_test::ScopedLineHook hook([&](const std::string& line) {
        if (at_line != 0 && line.find(mine) != std::string::npos && ++seen == at_line)
          ::raise(SIGKILL);
      });
      if (at_call) {
        storage_->OnCall([&](Op op, const std::string& name) {
          if (at_call(op, name))
            ::raise(SIGKILL);
        });
      }
      run();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    clock_->Advance(std::chrono::seconds(5));
  }
  size_t LinesOf(const std::string& mine) {
    size_t count = 0;
    std::istringstream in(log_.Text());
    for (std::string line; std::getline(in, line);)
      count += line.find(mine) != std::string::npos ? 1 : 0;
    return count;
  }
  void ExpectWholeDrive(const std::string& email, const std::string& step) {
    auto task = RunDrive(email);
    EXPECT_EQ(task->Status(), 10) << step << ":" << Joined(Messages(*task));
    std::vector<std::string> faults = CheckDrive(email);
    EXPECT_TRUE(faults.empty()) << step << ":" << Joined(faults);
  }
  void ExpectWholeShared(const std::string& drive, const std::string& step) {
    auto task = RunShared(drive);
    EXPECT_EQ(task->Status(), 10) << step << ":" << Joined(Messages(*task));
    std::vector<std::string> faults = CheckShared(drive);
    EXPECT_TRUE(faults.empty()) << step << ":" << Joined(faults);
  }

  test_support::SysLogCapture log_;
};

// The storage moments of a first run and of a run after changes.
TEST_F(DriveKillTest, KilledAtStorageMomentsThenRerun) {
  struct Moment {
    const char* name;
    std::function<bool(Op, const std::string&)> at;
  };
  const Moment moments[] = {
      {"between the two uploads",
       [](Op op, const std::string& name) {
         return FaultyStorage::Covers(Op::Save, op) && IsObject(name) && !name.ends_with(".json");
       }},
      {"mid-catalogue-upload: drives.db9",
       [](Op op, const std::string& name) {
         return op == Op::SaveFile && name.ends_with("/drives.db9");
       }},
      {"mid-catalogue-upload: the snapshot log",
       [](Op op, const std::string& name) {
         return op == Op::SaveFile && name.ends_with("/snapshots.db9");
       }},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    const std::string email = NewDriveUser(Files());
    KillChild([&] { RunDrive(email); }, moment.at, 0, "");
    ExpectWholeDrive(email, std::string(moment.name) + ", first run");
    fake_.AddDriveFile(email, {{"name", "late.bin"}, {"contentSize", 999}});
    KillChild([&] { RunDrive(email); }, moment.at, 0, "");
    ExpectWholeDrive(email, std::string(moment.name) + ", run after changes");
  }
}

// The local index is rebuilt from the stored versions when it is missing; a kill during the
// rebuild leaves no half index behind.
TEST_F(DriveKillTest, KilledMidRebuildThenRerun) {
  const std::string email = NewDriveUser(Files());
  ExpectWholeDrive(email, "first run");
  const fs::path index = Index() / fake_.Domain() / UserId(email) / "drives" / "localfiles.db9";
  ASSERT_TRUE(fs::exists(index));
  fs::remove(index);
  fake_.AddDriveFile(email, {{"name", "late.bin"}, {"contentSize", 1234}});
  KillChild([&] { RunDrive(email); },
            [](Op op, const std::string& name) {
              return op == Op::Descriptor && name.ends_with(".json");
            },
            0, "");
  ExpectWholeDrive(email, "after the rebuild was killed");
  EXPECT_TRUE(fs::exists(index));
}

// Kills after the k-th line of a run: the listing, the pairing and the transfers.
TEST_F(DriveKillTest, KilledAfterEachLineThenRerun) {
  const std::string probe = NewDriveUser(Files());
  RunDrive(probe);
  const size_t lines = LinesOf(probe);
  ASSERT_GT(lines, 5u);
  const size_t stride = std::max<size_t>(1, lines / 6);
  for (size_t k = 1; k <= lines; k += stride) {
    SCOPED_TRACE("line " + std::to_string(k));
    const std::string email = NewDriveUser(Files());
    KillChild([&] { RunDrive(email); }, {}, k, email);
    ExpectWholeDrive(email, "rerun");
  }
}

// A shared drive's second run clones the first snapshot and edits it row by row; kills along
// that run (and between its uploads) leave the drive restorable after a rerun.
TEST_F(DriveKillTest, SharedDriveKilledMidCloneThenRerun) {
  const std::string probe = NewSharedDrive(Files());
  RunShared(probe);
  fake_.AddDriveFile(probe, {{"name", "late.bin"}, {"contentSize", 999}});
  const size_t before = LinesOf(probe);
  RunShared(probe);
  const size_t lines = LinesOf(probe) - before;
  ASSERT_GT(lines, 3u);
  const size_t stride = std::max<size_t>(1, lines / 5);
  for (size_t k = 1; k <= lines; k += stride) {
    SCOPED_TRACE("line " + std::to_string(k));
    const std::string drive = NewSharedDrive(Files());
    ExpectWholeShared(drive, "first run");
    fake_.ChangeDriveFile(drive, fake_.AddDriveFile(drive, {{"name", "x.txt"}, {"content", "x"}}),
                          {{"content", "x2"}});
    KillChild([&] { RunShared(drive); }, {}, k, drive);
    ExpectWholeShared(drive, "rerun");
  }
  const std::string drive = NewSharedDrive(Files());
  KillChild([&] { RunShared(drive); },
            [](Op op, const std::string& name) {
              return op == Op::SaveFile && IsObject(name) && !name.ends_with(".json");
            },
            0, "");
  ExpectWholeShared(drive, "killed between the two uploads");
}

}  // namespace drive_kill_test
}  // namespace backup_test
