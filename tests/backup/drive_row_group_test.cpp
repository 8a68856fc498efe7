// The row group's promises: a group ends at its item limit, at its age limit, at Flush and
// before a read of a row it holds; every item is told once whether its rows were committed, a
// refused commit telling each of them; items handed in from many threads land in whole groups.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "backup/drive_row_group.h"

namespace backup_test {
namespace {

using backup::DriveRowGroup;
using backup::DriveRowItem;
constexpr std::chrono::hours kNeverByAge{1};

DriveRowItem Item(const std::string& id, const std::string& md5 = "") {
  DriveRowItem item;
  item.Version.FileId = id;
  item.Version.md5Checksum = md5;
  return item;
}

// Records the groups committed and each item's ending; refuses the commits it is told to.
struct Recorder {
  std::mutex mutex;
  std::vector<std::vector<std::string>> groups;
  std::map<std::string, int> committed, refused;
  bool refuse = false;

  DriveRowGroup Group(DriveRowGroup::Limits limits) {
    return DriveRowGroup(
        [this](std::vector<DriveRowItem>& items) {
          std::lock_guard lock(mutex);
          std::vector<std::string> ids;
          for (const DriveRowItem& item : items)
            ids.push_back(item.Version.FileId.value_or(""));
          groups.push_back(ids);
          return !refuse;
        },
        [this](DriveRowItem& item, bool ok) {
          std::lock_guard lock(mutex);
          ++(ok ? committed : refused)[item.Version.FileId.value_or("")];
        },
        limits);
  }
};

TEST(DriveRowGroupTest, EndsAtItsItemLimitAndAtFlush) {
  Recorder recorder;
  DriveRowGroup group = recorder.Group({3, kNeverByAge});
  for (const char* id : {"a", "b", "c", "d"})
    group.Add(Item(id));
  ASSERT_EQ(recorder.groups.size(), 1u);
  EXPECT_EQ(recorder.groups[0], (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(recorder.committed.count("d"), 0u) << "held until its group ends";
  group.Flush();
  group.Flush();  // nothing held: no empty commit
  ASSERT_EQ(recorder.groups.size(), 2u);
  EXPECT_EQ(recorder.groups[1], (std::vector<std::string>{"d"}));
  EXPECT_EQ(recorder.committed.size(), 4u);
}

TEST(DriveRowGroupTest, ARefusedCommitTellsEachOfItsItems) {
  Recorder recorder;
  recorder.refuse = true;
  DriveRowGroup group = recorder.Group({2, kNeverByAge});
  group.Add(Item("a"));
  group.Add(Item("b"));
  recorder.refuse = false;
  group.Add(Item("c"));
  group.Flush();
  EXPECT_EQ(recorder.refused, (std::map<std::string, int>{{"a", 1}, {"b", 1}}));
  EXPECT_EQ(recorder.committed, (std::map<std::string, int>{{"c", 1}}));
}

TEST(DriveRowGroupTest, AReadOfAHeldRowCommitsTheGroupFirst) {
  Recorder recorder;
  DriveRowGroup group = recorder.Group({100, kNeverByAge});
  group.Add(Item("a", "md5-a"));
  group.Add(Item("b", "md5-b"));
  group.FlushIfHeld([](const catalogue::BackupFile& row) { return row.md5Checksum == "md5-x"; });
  EXPECT_TRUE(recorder.groups.empty()) << "no held row is read";
  group.FlushIfHeld([](const catalogue::BackupFile& row) { return row.md5Checksum == "md5-b"; });
  ASSERT_EQ(recorder.groups.size(), 1u);
  EXPECT_EQ(recorder.groups[0], (std::vector<std::string>{"a", "b"}));
}

TEST(DriveRowGroupTest, EndsWhenItsFirstItemIsOlderThanItsAgeLimit) {
  std::promise<std::vector<std::string>> first;
  DriveRowGroup group(
      [&](std::vector<DriveRowItem>& items) {
        std::vector<std::string> ids;
        for (const DriveRowItem& item : items)
          ids.push_back(item.Version.FileId.value_or(""));
        first.set_value(ids);
        return true;
      },
      [](DriveRowItem&, bool) {}, {100, std::chrono::milliseconds(1)});
  group.Add(Item("a"));
  EXPECT_EQ(first.get_future().get(), (std::vector<std::string>{"a"}));
}

TEST(DriveRowGroupTest, ItemsFromManyThreadsEachEndOnce) {
  Recorder recorder;
  constexpr int kThreads = 8, kEach = 250;
  {
    DriveRowGroup group = recorder.Group({16, std::chrono::milliseconds(1)});
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&group, t] {
        for (int n = 0; n < kEach; ++n) {
          const std::string id = std::to_string(t) + "-" + std::to_string(n);
          group.Add(Item(id, id));
          if (n % 50 == 0)
            group.FlushIfHeld([&](const catalogue::BackupFile& row) { return row.FileId == id; });
        }
      });
    }
    threads.clear();
    group.Flush();
  }
  size_t in_groups = 0;
  for (const auto& ids : recorder.groups) {
    EXPECT_LE(ids.size(), 16u);
    in_groups += ids.size();
  }
  EXPECT_EQ(in_groups, static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(recorder.committed.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& [id, times] : recorder.committed)
    EXPECT_EQ(times, 1) << id;
}

// Each group's barrier runs before its commit; a failed barrier ends its items unstored, and
// the commit never sees them.
TEST(DriveRowGroupTest, TheBarrierComesBeforeEachCommitAndAFailedOneFailsTheGroup) {
  std::vector<std::string> order;
  std::map<std::string, bool> ended;
  int barriers = 0;
  DriveRowGroup group(
      [&](std::vector<DriveRowItem>& items) {
        order.push_back("commit " + items.front().Version.FileId.value_or(""));
        return true;
      },
      [&](DriveRowItem& item, bool committed) {
        EXPECT_TRUE(ended.emplace(item.Version.FileId.value_or(""), committed).second);
      },
      {2, kNeverByAge},
      [&] {
        order.push_back("barrier");
        return ++barriers != 2;
      });
  for (const char* id : {"a", "b", "c", "d", "e"})
    group.Add(Item(id));
  group.Flush();
  EXPECT_EQ(order,
            (std::vector<std::string>{"barrier", "commit a", "barrier", "barrier", "commit e"}));
  EXPECT_EQ(ended, (std::map<std::string, bool>{
                       {"a", true}, {"b", true}, {"c", false}, {"d", false}, {"e", true}}));
}

}  // namespace
}  // namespace backup_test
