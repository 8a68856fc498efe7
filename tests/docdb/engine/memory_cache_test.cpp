// The page cache's growth, reclaim and keys, and the disk service's loop bound.
#include <gtest/gtest.h>

#include "docdb/engine/disk_service.h"
#include "docdb/engine/memory_cache.h"
#include "engine_test_helpers.h"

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

TEST(DiskServiceTest, NewDatabaseLoopBoundAndLogPositions) {
  EngineSettings settings = testing::MemorySettings();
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
