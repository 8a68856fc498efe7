// Kill -9 during the directory merges: a child process merges two directory states, A and B, in
// turn into users.db9 and shareddrive.db9 (units, users, shared drives, links) and is killed at
// random moments. After each kill the parent reopens both files and finds every collection
// wholly in state A or wholly in state B, never a mix, the root unit in place and the files ready
// for the next merge. DOMAIN_DIRECTORY_CRASH_ITERATIONS sets the number of kills (12 by default).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/docdb/client/child_process.h"

namespace catalogue {
namespace {

constexpr const char* kCrashDomain = "crash.example.com";
constexpr int kCrashLinksA = 5200;  // more than one insert batch
constexpr int kCrashLinksB = 700;

std::vector<std::string> CrashUnitPaths(char state) {
  return state == 'A' ? std::vector<std::string>{"/a", "/b", "/c"}
                      : std::vector<std::string>{"/b", "/d", "/e"};
}
std::vector<int> CrashUserNumbers(char state) {
  return state == 'A' ? std::vector<int>{1, 2, 3, 4, 5} : std::vector<int>{3, 4, 5, 6, 7, 8};
}
bool CrashDriveListed(char state, int drive) {
  return state == 'A' ? drive <= 4 : drive >= 3;
}

std::vector<BackupUserOrgUnit> CrashUnits(char state) {
  std::vector<BackupUserOrgUnit> units;
  for (const std::string& path : CrashUnitPaths(state)) {
    BackupUserOrgUnit unit;
    unit.OrgPath = path;
    unit.OrgName = std::string(1, state) + path;
    units.push_back(unit);
  }
  return units;
}

std::vector<BackupUser> CrashUsers(char state) {
  std::vector<BackupUser> users;
  for (int n : CrashUserNumbers(state)) {
    BackupUser user;
    user.UserID = "u" + std::to_string(n);
    user.FullName = std::string(1, state) + " user";
    user.OrgPath = "/b";
    users.push_back(user);
  }
  return users;
}

// As the shared-drive synchronisation writes them: every drive, those gone marked deleted.
std::vector<BackupSharedDrive> CrashDrives(char state) {
  std::vector<BackupSharedDrive> drives;
  for (int n = 1; n <= 6; ++n) {
    BackupSharedDrive drive;
    drive.TeamDriveId = "0Drive" + std::to_string(n);
    drive.TeamDriveName = std::string(1, state) + " drive";
    drive.IsBackup = CrashDriveListed(state, n);
    drive.IsDeleted = !CrashDriveListed(state, n);
    drives.push_back(drive);
  }
  return drives;
}

std::vector<BackupUserSharedDrive> CrashLinks(char state) {
  std::vector<BackupUserSharedDrive> links;
  int count = state == 'A' ? kCrashLinksA : kCrashLinksB;
  for (int i = 0; i < count; ++i) {
    BackupUserSharedDrive link;
    link.UserID = std::string(1, state) + std::to_string(i);
    link.TeamDriveId = "0Drive1";
    links.push_back(link);
  }
  return links;
}

// The shared-drive file with a reader of its links, which the class itself does not offer.
class CrashTeamdrive : public DBDomainTeamdrive {
 public:
  using DBDomainTeamdrive::DBDomainTeamdrive;
  std::vector<BackupUserSharedDrive> StoredLinks() {
    return Database->GetCollection<BackupUserSharedDrive>().Query().ToList();
  }
};

// One full merge of a state; false when a step did not report success.
bool CrashMerge(const std::string& root, const std::string& password, char state,
                bool tell_parent) {
  auto step = [&](const char* name) {
    if (tell_parent)
      docdb::fixtures::TellParent(std::string(name) + " " + state);
  };
  {
    DBDomainUsers users(root, kCrashDomain, password);
    if (!users.OpenDB())
      return false;
    users.InsertOrgUnits(CrashUnits(state));
    step("units");
    users.InsertUpdateUsers(CrashUsers(state), true);
    step("users");
    if (!users.CloseDB())
      return false;
  }
  CrashTeamdrive drives(root, kCrashDomain, password);
  if (!drives.OpenDB())
    return false;
  if (drives.InsertBackupTeamdrives(CrashDrives(state)) != 6)
    return false;
  step("drives");
  std::vector<BackupUserSharedDrive> links = CrashLinks(state);
  if (drives.ReplaceAllBackupUserTeamdrives(links) != static_cast<int32_t>(links.size()))
    return false;
  step("links");
  return drives.CloseDB();
}

void CrashKillSelf(int) {
  ::raise(SIGKILL);
}

// The child: B, A, B, ... until its timer kills it with SIGKILL, at a moment the parent drew, so
// that the kill lands anywhere inside a merge.
TEST(DomainDirectoryCrashChild, DISABLED_Merge) {
  const char* root = std::getenv("DOMAIN_DIRECTORY_CRASH_ROOT");
  ASSERT_NE(root, nullptr) << "runs only as the child of DomainDirectoryCrashTest";
  const char* password = std::getenv("DOMAIN_DIRECTORY_CRASH_PASSWORD");
  const long kill_after_us = std::atol(std::getenv("DOMAIN_DIRECTORY_CRASH_KILL_US"));
  fixtures::EnsureMappings();
  std::signal(SIGALRM, CrashKillSelf);
  itimerval timer{};
  timer.it_value.tv_sec = kill_after_us / 1000000;
  timer.it_value.tv_usec = kill_after_us % 1000000;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  try {
    for (int round = 0;; ++round) {
      if (!CrashMerge(root, password != nullptr ? password : "", round % 2 == 0 ? 'B' : 'A',
                      true)) {
        docdb::fixtures::TellParent("failed");
        std::_Exit(4);
      }
    }
  } catch (const std::exception& e) {
    docdb::fixtures::TellParent(std::string("failed ") + e.what());
    std::_Exit(5);
  }
}

// The state letter that every row names, or '?' for a mix.
char CrashStateOf(const std::set<char>& letters) {
  return letters.size() == 1 ? *letters.begin() : '?';
}

void ExpectWholeStates(const std::string& root, const std::string& password) {
  DBDomainUsers users(root, kCrashDomain, password);
  ASSERT_TRUE(users.OpenDB()) << users.LastErrorMsg();

  std::map<std::string, BackupUserOrgUnit> units = users.GetOrgUnits();
  ASSERT_TRUE(units.contains("/"));
  EXPECT_EQ(units.at("/").OrgName, "No organizational unit");
  std::set<char> letters;
  std::vector<std::string> paths;
  for (const auto& [path, unit] : units) {
    if (path == "/")
      continue;
    paths.push_back(path);
    letters.insert(unit.OrgName.value_or("?")[0]);
  }
  char unit_state = CrashStateOf(letters);
  ASSERT_NE(unit_state, '?') << "units of no single state";
  EXPECT_EQ(paths, CrashUnitPaths(unit_state));

  // Users are never removed: the listed ones carry the state's name, every other one is deleted.
  letters.clear();
  std::set<std::string> listed;
  int rows = 0;
  for (int n = 1; n <= 8; ++n) {
    std::optional<BackupUser> user = users.GetUserById("u" + std::to_string(n));
    ASSERT_TRUE(user.has_value() || n > 5) << "u" << n << " was merged before the child ran";
    if (!user)
      continue;
    rows++;
    if (!user->IsDeleted) {
      listed.insert(*user->UserID);
      letters.insert(user->FullName.value_or("?")[0]);
    }
  }
  EXPECT_EQ(users.UIGetUsersAndOrgsCount().Users, rows) << "a user row twice";
  char user_state = CrashStateOf(letters);
  ASSERT_NE(user_state, '?') << "users of no single state";
  std::set<std::string> expected;
  for (int n : CrashUserNumbers(user_state))
    expected.insert("u" + std::to_string(n));
  EXPECT_EQ(listed, expected);
  ASSERT_TRUE(users.CloseDB());

  CrashTeamdrive drives(root, kCrashDomain, password);
  ASSERT_TRUE(drives.OpenDB()) << drives.LastErrorMsg();
  std::vector<BackupSharedDrive> stored = drives.GetTeamDrives("", 0);
  ASSERT_EQ(stored.size(), 6u);
  letters.clear();
  for (const BackupSharedDrive& drive : stored)
    letters.insert(drive.TeamDriveName.value_or("?")[0]);
  char drive_state = CrashStateOf(letters);
  ASSERT_NE(drive_state, '?') << "drives of no single state";
  for (const BackupSharedDrive& drive : stored) {
    int n = std::stoi(drive.TeamDriveId->substr(6));
    EXPECT_EQ(drive.IsDeleted, !CrashDriveListed(drive_state, n)) << *drive.TeamDriveId;
  }

  std::vector<BackupUserSharedDrive> links = drives.StoredLinks();
  letters.clear();
  for (const BackupUserSharedDrive& link : links)
    letters.insert(link.UserID.value_or("?")[0]);
  char link_state = CrashStateOf(letters);
  ASSERT_NE(link_state, '?') << "links of no single state";
  EXPECT_EQ(links.size(), static_cast<size_t>(link_state == 'A' ? kCrashLinksA : kCrashLinksB));
  ASSERT_TRUE(drives.CloseDB());
}

TEST(DomainDirectoryCrashTest, KilledMergeLeavesEachCollectionInOneState) {
  const char* text = std::getenv("DOMAIN_DIRECTORY_CRASH_ITERATIONS");
  int iterations = text != nullptr ? std::atoi(text) : 12;
  std::mt19937 random(20240612);
  int total_steps = 0;
  for (int i = 0; i < iterations && !testing::Test::HasFailure(); ++i) {
    SCOPED_TRACE("iteration " + std::to_string(i));
    test_support::TempFolder folder;
    const std::string root = folder.Path().string();
    const std::string password = i % 3 == 2 ? "crash'pass;word" : "";
    fixtures::EnsureMappings();
    ASSERT_TRUE(CrashMerge(root, password, 'A', false));

    // A full round of the four merges takes a few hundred milliseconds here.
    const int kill_after_us = std::uniform_int_distribution<int>(0, 1200000)(random);
    docdb::fixtures::ChildEvents events;
    std::vector<std::pair<std::string, std::string>> env = {
        {"DOMAIN_DIRECTORY_CRASH_ROOT", root},
        {"DOMAIN_DIRECTORY_CRASH_KILL_US", std::to_string(kill_after_us)},
        {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}};
    if (!password.empty())
      env.emplace_back("DOMAIN_DIRECTORY_CRASH_PASSWORD", password);
    docdb::fixtures::Child child = events.Spawn("DomainDirectoryCrashChild.DISABLED_Merge", env);
    events.CloseWriteEnd();
    std::string line;
    int steps = 0;
    while (events.Next(line)) {
      ASSERT_EQ(line.find("failed"), std::string::npos) << line;
      steps++;
    }
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended otherwise, status " << status;
    total_steps += steps;

    ExpectWholeStates(root, password);
    // The files take the next merges.
    ASSERT_TRUE(CrashMerge(root, password, 'B', false));
    ExpectWholeStates(root, password);
  }
  // Kills that all land before the first merge would test nothing.
  if (!testing::Test::HasFailure()) {
    EXPECT_GT(total_steps, iterations) << "merge steps finished before the kills";
  }
}

}  // namespace
}  // namespace catalogue
