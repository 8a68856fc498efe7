// A child process syncs a contact snapshot over and over, each generation adding, changing,
// keeping and deleting rows, and is killed with SIGKILL at a random point; the parent reopens the
// snapshot and finds exactly the contacts of one generation: the last that returned, or the one
// in progress when it had committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalogue/db_user_contact_snapshot.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/snapshot_crash_child.h"
#include "tests/docdb/client/child_process.h"

namespace catalogue {
namespace {

constexpr const char* kSnapCrashDomain = "crash.example.com";
constexpr const char* kSnapCrashUser = "u1";
constexpr const char* kSnapCrashPassword = "crash;pass'word";
constexpr int32_t kSnapCrashNumber = 1700000000;

// Generation g: the contacts c<start> to c<start + 12 + g % 5 - 1>, start = g % 4, with etags
// that change every other generation.
std::vector<SnapshotContact> SnapCrashList(int g) {
  std::vector<SnapshotContact> list;
  int start = g % 4;
  for (int i = start; i < start + 12 + g % 5; ++i) {
    SnapshotContact contact;
    contact.ResourceName = "people/c" + std::to_string(i);
    contact.Etag = "e" + std::to_string(g / 2);
    contact.GroupIDs = std::vector<OptionalText>{"contactGroups/g" + std::to_string(i % 3)};
    contact.Summary = "contact " + std::to_string(i) + " of generation " + std::to_string(g);
    list.push_back(contact);
  }
  return list;
}

std::multiset<std::string> SnapCrashKeys(const std::vector<SnapshotContact>& rows) {
  std::multiset<std::string> keys;
  for (const SnapshotContact& row : rows)
    keys.insert(row.UniqueIndexed());
  return keys;
}

// The child: "s g" before generation g's sync, "S g" once it returned, and from a thread of its
// own a stream of "t" lines, which the parent counts to kill it at a random point inside a sync.
// Disabled, so that only the crash test runs it.
TEST(DBUserContactSnapshotCrashChild, DISABLED_Run) {
  const char* root = fixtures::StartCrashChild("CONTACT_SNAPSHOT_CRASH_ROOT");
  ASSERT_NE(root, nullptr) << "runs only as the child of DBUserContactSnapshotCrashTest";
  for (int g = 1; g < 1000000; ++g) {
    DBUserContactSnapshot snapshot(root, kSnapCrashDomain, kSnapCrashUser, kSnapCrashPassword,
                                   kSnapCrashNumber);
    if (!snapshot.OpenDB())
      std::_Exit(4);
    std::vector<SnapshotContact> list = SnapCrashList(g);
    fixtures::TellCrashWrite('s', g, 5, [&] { return snapshot.SaveContactToSnapshot(list) >= 0; });
    snapshot.CloseDB();
  }
  std::_Exit(0);
}

class DBUserContactSnapshotCrashTest : public fixtures::CatalogueTest {
 protected:
  void Seed() {
    DBUserContactSnapshot snapshot(Root(), kSnapCrashDomain, kSnapCrashUser, kSnapCrashPassword,
                                   kSnapCrashNumber);
    ASSERT_TRUE(snapshot.OpenDB()) << snapshot.LastErrorMsg();
    std::vector<SnapshotContact> list = SnapCrashList(0);
    ASSERT_EQ(snapshot.SaveContactToSnapshot(list), static_cast<int32_t>(list.size()));
    ASSERT_TRUE(snapshot.CloseDB());
  }

  void ExpectOneGeneration(int begun, int returned) {
    DBUserContactSnapshot snapshot(Root(), kSnapCrashDomain, kSnapCrashUser, kSnapCrashPassword,
                                   kSnapCrashNumber);
    ASSERT_TRUE(snapshot.OpenDB()) << snapshot.LastErrorMsg();
    RestoreSelection all;
    all.IsAll = true;
    std::vector<SnapshotContact> rows = snapshot.GetRestoreSnapshotContacts(all);
    ASSERT_EQ(snapshot.LastErrorMsg(), "");
    std::multiset<std::string> stored = SnapCrashKeys(rows);
    bool is_returned = stored == SnapCrashKeys(SnapCrashList(returned));
    bool is_in_doubt = begun > returned && stored == SnapCrashKeys(SnapCrashList(begun));
    EXPECT_TRUE(is_returned || is_in_doubt)
        << rows.size() << " rows; " << returned << " returned, " << begun << " begun";
    std::set<int32_t> uids;
    for (const SnapshotContact& row : rows)
      uids.insert(row.UID);
    EXPECT_EQ(uids.size(), rows.size()) << "one row per id";
    EXPECT_EQ(snapshot.GetAllDataKeys().size(), rows.size());

    // The file takes the next sync.
    std::vector<SnapshotContact> next = SnapCrashList(999999);
    EXPECT_GT(snapshot.SaveContactToSnapshot(next), 0);
    EXPECT_EQ(SnapCrashKeys(snapshot.GetRestoreSnapshotContacts(all)), SnapCrashKeys(next));
    EXPECT_TRUE(snapshot.CloseDB());
  }
};

TEST_F(DBUserContactSnapshotCrashTest, KilledSyncLeavesOneGeneration) {
  const char* text = std::getenv("CONTACT_SNAPSHOT_CRASH_ITERATIONS");
  int iterations = text != nullptr ? std::atoi(text) : 12;
  std::mt19937 random(20250311);
  for (int i = 0; i < iterations && !HasFailure(); ++i) {
    SCOPED_TRACE("iteration " + std::to_string(i));
    std::filesystem::remove_all(RootPath());
    std::filesystem::create_directories(RootPath());
    Seed();
    int kill_after = std::uniform_int_distribution<int>(1, 24)(random);
    int ticks = std::uniform_int_distribution<int>(0, 40000)(random);
    // Killed after `kill_after` syncs have begun.
    const fixtures::CrashWrite sync =
        fixtures::RunCrashChildAndKill("DBUserContactSnapshotCrashChild.DISABLED_Run",
                                       "CONTACT_SNAPSHOT_CRASH_ROOT", Root(), kill_after, ticks,
                                       /*begun_only=*/true)['s'];
    ExpectOneGeneration(sync.begun, sync.returned);
  }
}

}  // namespace
}  // namespace catalogue
