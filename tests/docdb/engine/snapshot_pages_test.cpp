// A snapshot's page table recycles its slot arrays on the thread that drops them: a table built
// after others went must start empty at every size it grows through.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace docdb
