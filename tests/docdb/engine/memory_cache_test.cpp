// The page cache's growth, reclaim and keys, the page objects its clean buffers carry, and the
// disk service's loop bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "docdb/engine/base_page.h"
#include "docdb/engine/disk_service.h"
#include "docdb/engine/memory_cache.h"
#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

TEST(MemoryCacheTest, GrowsBySegmentsAndReclaimsIdlePagesFirst) {
  MemoryCache cache({12, 50, 100, 500, 1000});
  EXPECT_EQ(cache.FreePages(), 12);
  EXPECT_EQ(cache.ExtendSegments(), 1);
  std::vector<PageBuffer*> writable;
  for (int i = 0; i < 13; ++i)
    writable.push_back(cache.NewPage());
  EXPECT_EQ(cache.ExtendPages(), 62);  // the 13th page grew it by 50
  EXPECT_EQ(cache.WritablePages(), 13);
  for (PageBuffer* page : writable)
    cache.DiscardPage(page);
  // Fill the shared cache with 61 idle clean pages, then drain the free list.
  auto load = [](PageBuffer& buffer) {
    buffer.WriteUInt32(static_cast<uint32_t>(buffer.Position / 8192), 0);
  };
  for (int i = 0; i < 62; ++i)
    cache.GetReadablePage(static_cast<int64_t>(i) * 8192, FileOrigin::Data, load)->Release();
  EXPECT_EQ(cache.FreePages(), 0);
  EXPECT_EQ(cache.ReadablePages(), 62);
  // More than a growth's worth (100) idle? No: 62 idle, so it grows by 100 ...
  cache.DiscardPage(cache.NewPage());
  EXPECT_EQ(cache.ExtendPages(), 162);
  for (int i = 62; i < 162; ++i)
    cache.GetReadablePage(static_cast<int64_t>(i) * 8192, FileOrigin::Data, load)->Release();
  EXPECT_EQ(cache.ReadablePages(), 162);
  // ... but with 162 idle pages and a growth of 500, it grows; reclaim starts once more than
  // 500 idle pages wait.
  cache.DiscardPage(cache.NewPage());
  EXPECT_EQ(cache.ExtendSegments(), 4);
}

// A new page's bytes go to the file as they are: every buffer of a small segment and of a large
// one (600 pages, past 2 MiB, not a multiple of it) starts zeroed, and each owns its own bytes.
TEST(MemoryCacheTest, NewPagesOfEverySegmentStartZeroedAndApart) {
  MemoryCache cache({12, 600});
  std::vector<PageBuffer*> pages;
  for (int i = 0; i < 612; ++i)
    pages.push_back(cache.NewPage());
  ASSERT_EQ(cache.ExtendSegments(), 2);
  for (PageBuffer* page : pages) {
    const uint8_t* bytes = page->Array() + page->Offset();
    ASSERT_EQ(std::count(bytes, bytes + kPageSize, 0), kPageSize) << page->UniqueID();
  }
  for (size_t i = 0; i < pages.size(); ++i)
    std::fill_n(pages[i]->Array() + pages[i]->Offset(), kPageSize, static_cast<uint8_t>(i));
  for (size_t i = 0; i < pages.size(); ++i) {
    const uint8_t* bytes = pages[i]->Array() + pages[i]->Offset();
    ASSERT_EQ(std::count(bytes, bytes + kPageSize, static_cast<uint8_t>(i)), kPageSize) << i;
  }
  for (PageBuffer* page : pages)
    cache.DiscardPage(page);
}

TEST(MemoryCacheTest, ReclaimsTheOldestIdlePagesWhenManyAreIdle) {
  MemoryCache cache({2, 2, 2, 2, 2});
  auto load = [](PageBuffer& buffer) {
    buffer.WriteUInt32(static_cast<uint32_t>(buffer.Position / 8192), 0);
  };
  for (int i = 0; i < 10; ++i)
    cache.GetReadablePage(static_cast<int64_t>(i) * 8192, FileOrigin::Data, load)->Release();
  int pages = cache.ExtendPages();
  PageBuffer* held = cache.GetReadablePage(9 * 8192, FileOrigin::Data, load);
  cache.DiscardPage(cache.NewPage());
  EXPECT_EQ(cache.ExtendPages(), pages);  // reclaimed instead of growing
  // The page in use stays cached; the oldest ones went.
  bool loaded = false;
  PageBuffer* again =
      cache.GetReadablePage(9 * 8192, FileOrigin::Data, [&](PageBuffer&) { loaded = true; });
  EXPECT_FALSE(loaded);
  EXPECT_EQ(again, held);
  again->Release();
  held->Release();
  cache.GetReadablePage(0, FileOrigin::Data, [&](PageBuffer&) { loaded = true; })->Release();
  EXPECT_TRUE(loaded);
}

TEST(MemoryCacheTest, LogAndDataPagesNeverCollide) {
  EXPECT_EQ(MemoryCache::PositionKey(0, FileOrigin::Log), INT64_MIN);
  EXPECT_EQ(MemoryCache::PositionKey(8192, FileOrigin::Log), -8192);
  EXPECT_EQ(MemoryCache::PositionKey(8192, FileOrigin::Data), 8192);
  MemoryCache cache({12, 50, 100, 500, 1000});
  PageBuffer* data = cache.GetReadablePage(
      0, FileOrigin::Data, [](PageBuffer& b) { b.Write(static_cast<uint8_t>(1), 0); });
  PageBuffer* log = cache.GetReadablePage(
      0, FileOrigin::Log, [](PageBuffer& b) { b.Write(static_cast<uint8_t>(2), 0); });
  EXPECT_NE(data, log);
  // A writable copy of a cached page copies it without loading.
  PageBuffer* copy =
      cache.GetWritablePage(0, FileOrigin::Log, [](PageBuffer&) { FAIL() << "loaded"; });
  EXPECT_EQ(copy->ReadByte(0), 2);
  EXPECT_EQ(copy->ShareCounter.load(), -1);
  cache.DiscardPage(copy);
  data->Release();
  log->Release();
  EXPECT_EQ(cache.PagesInUse(), 0);
  EXPECT_EQ(cache.Clear(), 2);
}

TEST(MemoryCacheTest, CheckpointKeepsTheCopiesWrittenToTheDataFile) {
  MemoryCache cache({20});
  auto fill = [](uint32_t value) {
    return [value](PageBuffer& buffer) { buffer.WriteUInt32(value, 0); };
  };
  auto cache_page = [&](int64_t position, FileOrigin origin, uint32_t value) {
    cache.GetReadablePage(position, origin, fill(value))->Release();
  };
  const int64_t page = 8192;
  cache_page(0, FileOrigin::Log, 1);          // page 3, older copy: superseded
  cache_page(page, FileOrigin::Log, 2);       // page 3, last copy: moves to data position 3
  cache_page(2 * page, FileOrigin::Log, 3);   // unconfirmed: not written, dropped
  cache_page(3 * page, FileOrigin::Data, 4);  // stale: overwritten by the checkpoint
  cache_page(5 * page, FileOrigin::Data, 5);  // untouched data page: kept
  int dropped = cache.AdoptCheckpoint({{page, 3 * page}}, [](PageBuffer& buffer) {
    buffer.WriteUInt32(buffer.ReadUInt32(0) + 100, 0);
  });
  EXPECT_EQ(dropped, 3);
  EXPECT_EQ(cache.ReadablePages(), 2);
  struct Case {
    int64_t position;
    FileOrigin origin;
    bool cached;
    uint32_t value;
  };
  for (const Case& c :
       {Case{3 * page, FileOrigin::Data, true, 102}, Case{5 * page, FileOrigin::Data, true, 5},
        Case{page, FileOrigin::Log, false, 0}, Case{0, FileOrigin::Log, false, 0},
        Case{2 * page, FileOrigin::Log, false, 0}}) {
    bool loaded = false;
    PageBuffer* buffer = cache.GetReadablePage(c.position, c.origin, [&](PageBuffer& b) {
      loaded = true;
      b.WriteUInt32(0, 0);
    });
    EXPECT_EQ(!loaded, c.cached) << c.position;
    if (c.cached) {
      EXPECT_EQ(buffer->ReadUInt32(0), c.value) << c.position;
      EXPECT_EQ(buffer->Position, c.position);
      EXPECT_EQ(buffer->Origin, FileOrigin::Data);
    }
    buffer->Release();
  }
}

TEST(MemoryCacheTest, PagesKeptWarmByACheckpointMatchTheFile) {
  test_support::TempFolder folder;
  auto settings = fixtures::FileSettings(folder.Path() / "w.db9");
  auto all = [](ZoltEngine& engine) {
    return fixtures::Sql(engine, "SELECT $ FROM c ORDER BY _id");
  };
  std::vector<BsonValue> expected;
  {
    ZoltEngine engine(settings);
    engine.EnsureIndex("c", "k", BsonExpression::Create("$.k"), false);
    for (int round = 0; round < 3; ++round) {
      engine.BeginTrans();
      for (int i = 0; i < 300; ++i) {
        fixtures::InsertJson(engine, "c",
                             {"{_id: " + std::to_string(round * 300 + i) + ", k: " +
                              std::to_string(i % 17) + ", s: '" + std::string(i % 90, 'x') + "'}"});
      }
      engine.Commit();
      fixtures::Sql(engine, "UPDATE c SET k = k + 1 WHERE _id % 3 = 0");
      fixtures::Sql(engine, "DELETE c WHERE _id % 7 = 0");
      engine.Checkpoint();
      EXPECT_GT(engine.Disk().Cache().ReadablePages(), 0) << "the cache stays warm";
      expected = all(engine);
      EXPECT_EQ(
          fixtures::SqlValue(engine, "SELECT COUNT(*) FROM c WHERE k = 5")["expr"].AsInt32(),
          fixtures::SqlValue(engine, "SELECT COUNT(*) FROM c WHERE $.k + 0 = 5")["expr"].AsInt32());
    }
  }
  ZoltEngine reopened(settings);  // reads everything from the file
  EXPECT_EQ(all(reopened), expected);
}

// A page object shared by readers describes its buffer's bytes at its position: whatever gives
// the buffer other bytes or another position must drop it first.
TEST(MemoryCacheTest, SharedPageObjectNeverOutlivesItsBytes) {
  const int64_t page = 8192;
  auto fill = [](uint32_t id) {
    return [id](PageBuffer& buffer) { buffer.WriteUInt32(id, page_header::kPageId); };
  };
  // A cached data page at position 0 carrying its object, then released.
  auto share = [&](MemoryCache& cache) {
    PageBuffer* buffer = cache.GetReadablePage(0, FileOrigin::Data, fill(7));
    BasePage* object = buffer->ShareNewPage(std::make_shared<BasePage>(buffer));
    EXPECT_EQ(object->PageID, 7u);
    // A second reader's object loses the race: the first stays published.
    EXPECT_EQ(buffer->ShareNewPage(std::make_shared<BasePage>(buffer)), object);
    buffer->Release();
    return buffer;
  };
  struct Case {
    const char* name;
    std::function<void(MemoryCache&, PageBuffer*)> change;
  };
  const std::vector<Case> cases = {
      {"reclaimed for another page",
       [&](MemoryCache& cache, PageBuffer*) {
         for (int i = 1; i <= 3; ++i)
           cache.GetReadablePage(i * page, FileOrigin::Data, fill(10 + i))->Release();
         cache.DiscardPage(cache.NewPage());  // 4 idle pages, growth 2: reclaims the oldest
       }},
      {"cache cleared", [](MemoryCache& cache, PageBuffer*) { cache.Clear(); }},
      {"checkpoint rewrote its position",
       [&](MemoryCache& cache, PageBuffer*) {
         PageBuffer* log = cache.GetReadablePage(
             page, FileOrigin::Log, [](PageBuffer& b) { b.WriteUInt32(7, page_header::kPageId); });
         log->ShareNewPage(std::make_shared<BasePage>(log));
         log->Release();
         cache.AdoptCheckpoint({{page, 0}}, [](PageBuffer&) {});
         PageBuffer* adopted = cache.GetReadablePage(0, FileOrigin::Data, [](PageBuffer&) {});
         EXPECT_EQ(adopted->SharedPage(), nullptr) << "the adopted log page";
         adopted->Release();
       }},
      {"overwritten by a writer's copy of the position",
       [](MemoryCache& cache, PageBuffer* buffer) {
         PageBuffer* copy = cache.NewPage(0, FileOrigin::Data);
         copy->WriteUInt32(8, page_header::kPageId);
         EXPECT_EQ(cache.MoveToReadable(copy), buffer);
         buffer->Release();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCache cache({2, 2});
    PageBuffer* buffer = share(cache);
    c.change(cache, buffer);
    // The same buffer, wherever it went, carries no object built from other bytes.
    EXPECT_EQ(buffer->SharedPage(), nullptr);
    PageBuffer* again = cache.GetReadablePage(0, FileOrigin::Data, fill(9));
    if (again->SharedPage() != nullptr) {
      EXPECT_EQ(again->SharedPage()->PageID, again->ReadUInt32(page_header::kPageId));
    }
    again->Release();
  }
}

TEST(MemoryCacheTest, HeldPageKeepsItsSharedObjectThroughReclaim) {
  MemoryCache cache({2, 2});
  auto fill = [](PageBuffer& buffer) {
    buffer.WriteUInt32(static_cast<uint32_t>(buffer.Position / 8192), page_header::kPageId);
  };
  PageBuffer* held = cache.GetReadablePage(0, FileOrigin::Data, fill);
  BasePage* object = held->ShareNewPage(std::make_shared<BasePage>(held));
  std::shared_ptr<BasePage> kept = held->SharedPageOwner();
  for (int i = 1; i <= 6; ++i)
    cache.GetReadablePage(i * 8192, FileOrigin::Data, fill)->Release();
  cache.DiscardPage(cache.NewPage());
  // Idle pages were reclaimed around it; the one in use and its object stay.
  EXPECT_EQ(held->SharedPage(), object);
  EXPECT_EQ(object->PageID, 0u);
  held->Release();
  cache.Clear();
  // An owner taken while the page was held keeps the object alive after the cache drops it.
  EXPECT_EQ(held->SharedPage(), nullptr);
  EXPECT_EQ(kept->PageID, 0u);
}

TEST(DiskServiceTest, NewDatabaseLoopBoundAndLogPositions) {
  EngineSettings settings = fixtures::MemorySettings();
  EngineState state;
  DiskService disk(settings, state, {12, 50, 100, 500, 1000});
  EXPECT_EQ(disk.GetVirtualLength(FileOrigin::Log), 0);
  EXPECT_EQ(disk.MAX_ITEMS_COUNT(), 2295u);  // ((0 - 8192) / 8192 + 10) x 255
  uint64_t sequence = 0;
  PageBuffer* first = disk.WriteLogPage(disk.Cache().NewPage(), sequence);
  PageBuffer* second = disk.WriteLogPage(disk.Cache().NewPage(), sequence);
  EXPECT_EQ(first->Position, 0);
  EXPECT_EQ(second->Position, 8192);
  disk.Queue().WaitDurable(sequence);
  disk.Queue().Wait();
  EXPECT_EQ(disk.GetVirtualLength(FileOrigin::Log), 16384);
}

}  // namespace
}  // namespace docdb
