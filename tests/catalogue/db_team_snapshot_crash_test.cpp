// A child process keeps a shared-drive snapshot up to date file by file, replacing each file's
// rows for a new set of parent folders and removing a group of files in one call, over and over,
// and is killed with SIGKILL at a random point; the parent reopens the snapshot and finds every
// call all or nothing: each file's rows entirely one generation's, the group entirely present or
// entirely gone, and every call that returned kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/db_team_snapshot.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/snapshot_crash_child.h"

namespace catalogue {
namespace {

constexpr const char* kCrashSnapDomain = "crash.example.com";
constexpr const char* kCrashSnapDrive = "0Acrash";
constexpr const char* kCrashSnapPassword = "crash;pass'word";
constexpr int32_t kCrashSnapNumber = 1700000000;
constexpr int kCrashSnapFiles = 4;
constexpr int kCrashSnapGroup = 12;  // files removed together
constexpr int kCrashSnapGroupParents = 3;

std::string CrashSnapFile(int k) {
  return "file-" + std::to_string(k);
}
std::string CrashSnapGroupFile(int j) {
  return "group-" + std::to_string(j);
}
// The parents of generation g: 2 to 9 folders named after the generation.
std::vector<std::string> CrashSnapParents(int64_t g) {
  std::vector<std::string> parents;
  for (int64_t i = 0; i < 2 + g % 8; ++i)
    parents.push_back("folder-" + std::to_string(g) + "-" + std::to_string(i));
  return parents;
}
BackupFileSnapshot CrashSnapItem(const std::string& file_id, int64_t g) {
  BackupFileSnapshot item;
  item.FileId = file_id;
  item.Version = g;
  item.Name = file_id + " at " + std::to_string(g);
  return item;
}

// A group member filed under its fixed parents.
bool CrashSnapPutGroupFile(DBTeamSnapshot& snap, int j) {
  std::vector<std::string> parents;
  for (int i = 0; i < kCrashSnapGroupParents; ++i)
    parents.push_back("group-folder-" + std::to_string(i));
  return snap.InsertSnapshots(parents, CrashSnapItem(CrashSnapGroupFile(j), 0)) ==
         kCrashSnapGroupParents;
}

// The child: "i g" before generation g's replacement of file g % kCrashSnapFiles and "I g" after;
// every fifth generation "r g" / "R g" around the removal of the group, then "s g" / "S g"
// around putting it back file by file. A thread of its own writes "t" lines, which the parent
// counts to kill it at a random point. Disabled, so that only the crash test runs it.
TEST(DBTeamSnapshotCrashChild, DISABLED_Run) {
  const char* root = fixtures::StartCrashChild("TEAM_SNAPSHOT_CRASH_ROOT");
  ASSERT_NE(root, nullptr) << "runs only as the child of DBTeamSnapshotCrashTest";
  for (int g = 1; g < 1000000; ++g) {
    DBTeamSnapshot snap(root, kCrashSnapDomain, kCrashSnapDrive, kCrashSnapPassword,
                        kCrashSnapNumber);
    if (!snap.OpenDB())
      std::_Exit(4);
    const std::vector<std::string> parents = CrashSnapParents(g);
    fixtures::TellCrashWrite('i', g, 5, [&] {
      return snap.InsertSnapshots(parents, CrashSnapItem(CrashSnapFile(g % kCrashSnapFiles), g)) ==
             static_cast<int32_t>(parents.size());
    });
    if (g % 5 == 0) {
      std::map<std::string, BackupFileSnapshot> group;
      for (int j = 0; j < kCrashSnapGroup; ++j)
        group.emplace(CrashSnapGroupFile(j), BackupFileSnapshot());
      fixtures::TellCrashWrite('r', g, 6, [&] {
        return snap.RemoveFiles(group) == kCrashSnapGroup * kCrashSnapGroupParents;
      });
      fixtures::TellCrashWrite('s', g, 7, [&] {
        for (int j = 0; j < kCrashSnapGroup; ++j) {
          if (!CrashSnapPutGroupFile(snap, j))
            return false;
        }
        return true;
      });
    }
    snap.CloseDB();
  }
  std::_Exit(0);
}

// What the child told before it died.
struct CrashSnapProgress {
  int inserted_begun = 0;
  int inserted_returned = 0;
  char group_phase = 'S';  // the last group event: r (removing), R, s (putting back) or S
};

class DBTeamSnapshotCrashTest : public fixtures::CatalogueTest {
 protected:
  void Seed() {
    DBTeamSnapshot snap(Root(), kCrashSnapDomain, kCrashSnapDrive, kCrashSnapPassword,
                        kCrashSnapNumber);
    ASSERT_TRUE(snap.OpenDB()) << snap.LastErrorMsg();
    for (int j = 0; j < kCrashSnapGroup; ++j)
      ASSERT_TRUE(CrashSnapPutGroupFile(snap, j));
    ASSERT_TRUE(snap.CloseDB());
  }

  // Runs the child until it has told `kill_after` write events and then `ticks` more lines, kills
  // it and reads what it told.
  CrashSnapProgress RunAndKill(int kill_after, int ticks) {
    CrashSnapProgress progress;
    auto take = [&](const std::string& text) {
      std::istringstream in(text);
      char kind = 0;
      int g = 0;
      in >> kind >> g;
      switch (kind) {
        case 'i':
          progress.inserted_begun = g;
          return true;
        case 'I':
          progress.inserted_returned = g;
          return true;
        case 'r':
        case 'R':
        case 's':
        case 'S':
          progress.group_phase = kind;
          return true;
        default:
          return false;
      }
    };
    fixtures::RunChildAndKill("DBTeamSnapshotCrashChild.DISABLED_Run", "TEAM_SNAPSHOT_CRASH_ROOT",
                              Root(), kill_after, ticks, take);
    return progress;
  }

  void ExpectWhole(const CrashSnapProgress& progress) {
    DBTeamSnapshot snap(Root(), kCrashSnapDomain, kCrashSnapDrive, kCrashSnapPassword,
                        kCrashSnapNumber);
    ASSERT_TRUE(snap.OpenDB()) << snap.LastErrorMsg();
    std::map<std::string, std::vector<BackupFileSnapshot>> by_file;
    for (const BackupFileSnapshot& row : snap.GetAllFiles())
      by_file[row.FileId.value_or("")].push_back(row);

    for (int k = 0; k < kCrashSnapFiles; ++k) {
      SCOPED_TRACE(CrashSnapFile(k));
      // The generations of this file that returned, and the one that may be in doubt.
      int returned = 0;
      for (int g = 1; g <= progress.inserted_returned; ++g)
        if (g % kCrashSnapFiles == k)
          returned = g;
      int in_doubt = progress.inserted_begun > progress.inserted_returned &&
                             progress.inserted_begun % kCrashSnapFiles == k
                         ? progress.inserted_begun
                         : -1;
      const std::vector<BackupFileSnapshot>& rows = by_file[CrashSnapFile(k)];
      if (rows.empty()) {
        EXPECT_TRUE(returned == 0) << "generation " << returned << " returned but is gone";
        continue;
      }
      int64_t g = rows[0].Version;
      EXPECT_TRUE(g == returned || g == in_doubt)
          << "generation " << g << " stored, " << returned << " returned";
      std::vector<std::string> folders;
      for (const BackupFileSnapshot& row : rows) {
        EXPECT_EQ(row.Version, g) << "rows of two generations";
        folders.push_back(row.FolderId.value_or(""));
      }
      EXPECT_EQ(folders, CrashSnapParents(g)) << "the parents of generation " << g << ", all";
    }

    int group_present = 0;
    for (int j = 0; j < kCrashSnapGroup; ++j) {
      size_t rows = by_file[CrashSnapGroupFile(j)].size();
      EXPECT_TRUE(rows == 0 || rows == static_cast<size_t>(kCrashSnapGroupParents))
          << CrashSnapGroupFile(j) << ": " << rows << " rows";
      group_present += rows > 0 ? 1 : 0;
    }
    switch (progress.group_phase) {
      case 'S':
        EXPECT_EQ(group_present, kCrashSnapGroup);
        break;
      case 'r':
        EXPECT_TRUE(group_present == 0 || group_present == kCrashSnapGroup)
            << group_present << " of the group left by a killed removal";
        break;
      case 'R':
        EXPECT_EQ(group_present, 0) << "the removal returned";
        break;
      default:
        break;  // putting back file by file: any number, each one whole
    }
    // The file is usable after the kill.
    EXPECT_EQ(snap.InsertSnapshots({"after"}, CrashSnapItem(CrashSnapFile(0), 999999)), 1);
    EXPECT_TRUE(snap.CloseDB());
  }
};

TEST_F(DBTeamSnapshotCrashTest, KilledWriterLeavesEachCallAllOrNothing) {
  const char* text = std::getenv("CATALOGUE_CRASH_ITERATIONS");
  int iterations = text != nullptr ? std::atoi(text) : 12;
  std::mt19937 random(20261216);
  Seed();
  for (int i = 0; i < iterations && !HasFailure(); ++i) {
    SCOPED_TRACE("iteration " + std::to_string(i));
    int kill_after = std::uniform_int_distribution<int>(1, 30)(random);
    int ticks = std::uniform_int_distribution<int>(0, 40000)(random);
    ExpectWhole(RunAndKill(kill_after, ticks));
    // The next child starts again at generation 1: begin from a fresh snapshot.
    std::filesystem::remove_all(RootPath());
    std::filesystem::create_directories(RootPath());
    Seed();
  }
}

}  // namespace
}  // namespace catalogue
