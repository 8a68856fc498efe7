// A snapshot's page table recycles its slot arrays on the thread that drops them: a table built
// after others went must start empty at every size it grows through.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "docdb/engine/base_page.h"
#include "docdb/engine/snapshot_pages.h"

namespace docdb {
namespace {

struct Round {
  const char* name;
  int pages;
  bool erase_some;
  bool clear_before_drop;
};

TEST(SnapshotPagesTest, RecycledSlotsStartEmpty) {
  PageBuffer buffer;
  const Round rounds[] = {
      {"grown then dropped full", 3000, false, false},
      {"holes from erases", 3000, true, false},
      {"cleared then dropped", 5000, false, true},
      {"small after large", 10, true, false},
      {"large again", 6000, true, false},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    SnapshotPages pages;
    for (uint32_t id = 1; id <= static_cast<uint32_t>(round.pages); ++id) {
      ASSERT_EQ(pages.Find(id), nullptr) << "page " << id << " left by an earlier table";
      auto page = std::make_unique<BasePage>(&buffer, id, PageType::Data);
      BasePage* raw = page.get();
      pages.Put(id, raw, std::move(page));
      ASSERT_EQ(pages.Find(id), raw);
    }
    size_t expected = static_cast<size_t>(round.pages);
    if (round.erase_some) {
      for (uint32_t id = 1; id <= static_cast<uint32_t>(round.pages); id += 3) {
        pages.Erase(id);
        expected--;
      }
    }
    size_t visited = 0;
    pages.ForEach([&](uint32_t id, BasePage* page) {
      EXPECT_EQ(page->PageID, id);
      visited++;
    });
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(pages.Size(), expected);
    EXPECT_EQ(pages.Find(static_cast<uint32_t>(round.pages) + 1), nullptr);
    if (round.clear_before_drop) {
      pages.Clear();
      EXPECT_EQ(pages.Find(1), nullptr);
    }
  }
}

// A walk keeps a page it found while the table's count of changes stays: every change that can
// drop or replace a page object must count, and a lookup must not.
TEST(SnapshotPagesTest, EveryChangeThatCanDropAPageCounts) {
  PageBuffer buffer;
  SnapshotPages pages;
  auto put = [&](uint32_t id) {
    auto page = std::make_unique<BasePage>(&buffer, id, PageType::Data);
    BasePage* raw = page.get();
    pages.Put(id, raw, std::move(page));
  };
  struct Step {
    const char* name;
    std::function<void()> run;
    bool counts;
  };
  const Step steps[] = {
      {"put", [&] { put(1); }, true},
      {"put another", [&] { put(2); }, true},
      {"replace", [&] { put(2); }, true},
      {"find", [&] { pages.Find(1); }, false},
      {"owns", [&] { pages.Owns(2); }, false},
      {"for each", [&] { pages.ForEach([](uint32_t, BasePage*) {}); }, false},
      {"erase absent", [&] { pages.Erase(7); }, false},
      {"erase", [&] { pages.Erase(1); }, true},
      {"release", [&] { pages.Release(2); }, true},
      {"clear empty", [&] { pages.Clear(); }, false},
      {"put again", [&] { put(3); }, true},
      {"clear", [&] { pages.Clear(); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    uint64_t before = pages.Changes();
    step.run();
    EXPECT_EQ(pages.Changes() != before, step.counts);
  }
}

}  // namespace
}  // namespace docdb
