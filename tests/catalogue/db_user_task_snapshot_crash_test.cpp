// A child process brings a task snapshot up to date generation after generation (the lists, then
// the tasks of a kept list and of the generation's own list) and is killed with SIGKILL at a
// random point; the parent reopens the file and finds each call all or nothing: the lists of one
// generation, the kept list's tasks entirely one generation's, no task of a removed list left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/db_user_task_snapshot.h"
#include "google/task_list.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/snapshot_crash_child.h"
#include "tests/docdb/client/child_process.h"

namespace catalogue {
namespace {

constexpr const char* kTaskCrashDomain = "crash.example.com";
constexpr const char* kTaskCrashUser = "crashuser";
constexpr const char* kTaskCrashPassword = "crash;pass'word";
constexpr int32_t kTaskCrashSnapshot = 1700000000;

std::string TaskCrashOwnList(int g) {
  return "g" + std::to_string(g);
}
// The kept list's updated time names its generation: g seconds after 2024-01-01.
std::string TaskCrashUpdated(int g) {
  return "2024-01-01T00:" + std::to_string(100 + g / 60).substr(1) + ":" +
         std::to_string(100 + g % 60).substr(1) + "Z";
}
int TaskCrashKeptSize(int g) {
  return 15 + g % 9;
}

google::TaskList TaskCrashList(const std::string& id, const std::optional<std::string>& updated) {
  google::TaskList list;
  list.Id = id;
  list.Title = "List " + id;
  list.Updated = updated;
  return list;
}

std::vector<google::TaskList> TaskCrashLists(int g) {
  return {TaskCrashList("keep", TaskCrashUpdated(g)),
          TaskCrashList(TaskCrashOwnList(g), std::nullopt)};
}

// Generation g of the kept list: tasks t<g % 4> up to its size, all with etag e<g>.
std::vector<SnapshotTasks> TaskCrashKept(int g) {
  std::vector<SnapshotTasks> entries;
  for (int i = g % 4; i < TaskCrashKeptSize(g); ++i) {
    SnapshotTasks entry;
    entry.ParentId = "keep";
    entry.Id = "t" + std::to_string(i);
    entry.Etag = "e" + std::to_string(g);
    entry.Summary = "task " + std::to_string(i);
    entries.push_back(entry);
  }
  return entries;
}

std::vector<SnapshotTasks> TaskCrashOwn(int g) {
  std::vector<SnapshotTasks> entries;
  for (int i = 0; i < 6; ++i) {
    SnapshotTasks entry;
    entry.ParentId = TaskCrashOwnList(g);
    entry.Id = "o" + std::to_string(i);
    entry.Etag = "x";
    entries.push_back(entry);
  }
  return entries;
}

// The child: "l g" / "k g" / "o g" before each write of generation g, the upper-case letter once
// it returned its count, and from a thread of its own a stream of "t" lines, which the parent
// counts to kill it at a random point inside a write. Disabled, so that only the crash test runs
// it.
TEST(DBUserTaskSnapshotCrashChild, DISABLED_Run) {
  const char* root = fixtures::StartCrashChild("TASK_SNAPSHOT_CRASH_ROOT");
  ASSERT_NE(root, nullptr) << "runs only as the child of DBUserTaskSnapshotCrashTest";
  for (int g = 1; g < 1000000; ++g) {
    DBUserTaskSnapshot snapshot(root, kTaskCrashDomain, kTaskCrashUser, kTaskCrashPassword,
                                kTaskCrashSnapshot);
    if (!snapshot.OpenDB())
      std::_Exit(4);
    // The kept list's time changed, the last generation's list left, this one's came.
    fixtures::TellCrashWrite(
        'l', g, 5, [&] { return snapshot.SaveTaskList(TaskCrashLists(g)) == (g == 1 ? 2 : 3); });
    fixtures::TellCrashWrite(
        'k', g, 6, [&] { return snapshot.SaveTasksToSnapshot("keep", TaskCrashKept(g)) > 0; });
    fixtures::TellCrashWrite('o', g, 7, [&] {
      return snapshot.SaveTasksToSnapshot(TaskCrashOwnList(g), TaskCrashOwn(g)) == 6;
    });
    snapshot.CloseDB();
  }
  std::_Exit(0);
}

class DBUserTaskSnapshotCrashTest : public fixtures::CatalogueTest {
 protected:
  void ExpectWhole(fixtures::CrashTally& progress) {
    DBUserTaskSnapshot snapshot(Root(), kTaskCrashDomain, kTaskCrashUser, kTaskCrashPassword,
                                kTaskCrashSnapshot);
    ASSERT_TRUE(snapshot.OpenDB()) << snapshot.LastErrorMsg();
    // The lists: "keep" with the time of generation g and the list of g, or nothing yet.
    std::map<std::string, SnapshotTaskList> lists;
    for (const SnapshotTaskList& list : snapshot.GetTaskList())
      lists[list.Id.value_or("")] = list;
    int g = 0;
    if (!lists.empty()) {
      ASSERT_EQ(lists.size(), 2u);
      ASSERT_TRUE(lists.contains("keep"));
      std::string own = lists.begin()->first;
      ASSERT_EQ(own[0], 'g') << own;
      g = std::stoi(own.substr(1));
      std::vector<google::TaskList> same = TaskCrashLists(g);
      EXPECT_EQ(snapshot.SaveTaskList(same), 0) << "the kept list's time is of generation " << g;
    }
    EXPECT_TRUE(progress['l'].Allows(g))
        << "lists of generation " << g << ", returned " << progress['l'].returned << ", begun "
        << progress['l'].begun;

    RestoreSelection all;
    all.IsAll = true;
    std::map<std::string, std::set<std::string>> by_list;
    std::set<std::string> kept_etags;
    for (const SnapshotTasks& entry : snapshot.GetRestoreSnapshotTasks(all)) {
      by_list[entry.ParentId.value_or("")].insert(entry.Id.value_or(""));
      if (entry.ParentId == "keep")
        kept_etags.insert(entry.Etag.value_or(""));
    }
    for (const auto& [list, ids] : by_list) {
      EXPECT_TRUE(list == "keep" || list == TaskCrashOwnList(g))
          << "tasks of a removed list left: " << list;
    }
    // The kept list's tasks: exactly one generation's.
    int k = 0;
    if (!kept_etags.empty()) {
      ASSERT_EQ(kept_etags.size(), 1u);
      k = std::stoi(kept_etags.begin()->substr(1));
      std::set<std::string> expected;
      for (const SnapshotTasks& entry : TaskCrashKept(k))
        expected.insert(*entry.Id);
      EXPECT_EQ(by_list["keep"], expected) << "generation " << k;
    }
    EXPECT_TRUE(progress['k'].Allows(k)) << "kept tasks of generation " << k;
    // The own list's tasks: none or all six.
    size_t own = by_list.contains(TaskCrashOwnList(g)) ? by_list[TaskCrashOwnList(g)].size() : 0;
    EXPECT_TRUE(own == 0 || own == 6) << own;
    if (g > 0 && progress['o'].returned == g) {
      EXPECT_EQ(own, 6u);
    }
    EXPECT_TRUE(snapshot.CloseDB());
  }
};

TEST_F(DBUserTaskSnapshotCrashTest, KilledWriterLeavesEachCallAllOrNothing) {
  const char* text = std::getenv("CATALOGUE_CRASH_ITERATIONS");
  int iterations = text != nullptr ? std::atoi(text) : 10;
  std::mt19937 random(20261216);
  for (int i = 0; i < iterations && !HasFailure(); ++i) {
    SCOPED_TRACE("iteration " + std::to_string(i));
    int kill_after = std::uniform_int_distribution<int>(1, 30)(random);
    int ticks = std::uniform_int_distribution<int>(0, 40000)(random);
    fixtures::CrashTally progress =
        fixtures::RunCrashChildAndKill("DBUserTaskSnapshotCrashChild.DISABLED_Run",
                                       "TASK_SNAPSHOT_CRASH_ROOT", Root(), kill_after, ticks);
    ExpectWhole(progress);
    // The next child starts again at generation 1: begin from a fresh catalogue.
    std::filesystem::remove_all(RootPath());
    std::filesystem::create_directories(RootPath());
  }
}

}  // namespace
}  // namespace catalogue
