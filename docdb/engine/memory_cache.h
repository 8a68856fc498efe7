#pragma once
// The page cache of one engine: a pool of 8192-byte buffers grown in segments (12, 50, 100,
// 500, 1000 pages, then 1000 again) and never shrunk while the engine is open; clean pages shared
// by file position (a data page under its position, a log page under its negated position); and
// private writable copies. Thread-safe. A shared buffer is held by raising its ShareCounter and
// given back with PageBuffer::Release; a writable buffer is handed back with DiscardPage,
// TryMoveToReadable or MoveToReadable.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "docdb/engine/page_buffer.h"
#include "docdb/engine/page_segment.h"

namespace docdb {

class MemoryCache {
 public:
  using Loader = std::function<void(PageBuffer&)>;

  explicit MemoryCache(std::vector<int> segment_sizes);
  MemoryCache(const MemoryCache&) = delete;
  MemoryCache& operator=(const MemoryCache&) = delete;

  // The shared clean buffer of the page, loaded on a miss; its counter is raised.
  PageBuffer* GetReadablePage(int64_t position, FileOrigin origin, const Loader& loader);
  // The shared clean buffer of the page with its counter raised, nullptr when not cached.
  PageBuffer* FindReadablePage(int64_t position, FileOrigin origin);
  // A private copy of the page: copied from the shared buffer when cached, else loaded.
  PageBuffer* GetWritablePage(int64_t position, FileOrigin origin, const Loader& loader);
  PageBuffer* NewPage();
  PageBuffer* NewPage(int64_t position, FileOrigin origin);

  // Shares a writable buffer as a clean page (counter 0); false, buffer still writable, when
  // the position is cached already.
  bool TryMoveToReadable(PageBuffer* buffer);
  // Shares a writable buffer, counter 1 (held for the log writer); returns the buffer now under
  // the position, which is the cached one when the position was cached already.
  PageBuffer* MoveToReadable(PageBuffer* buffer);
  void DiscardPage(PageBuffer* buffer);

  // Empties the shared cache (no page may be in use); returns how many buffers moved.
  int Clear();
  // After the log was copied into the data file (no page may be in use): a shared log page at a
  // position `moved` maps stays cached under the data position it was written to, once `adapt`
  // made it equal to the bytes written there; every other log page and every data page at a
  // written position are dropped. Returns how many buffers were dropped.
  int AdoptCheckpoint(const std::unordered_map<int64_t, int64_t>& moved,
                      const std::function<void(PageBuffer&)>& adapt);

  int ExtendSegments() const;
  int ExtendPages() const;
  int FreePages() const;
  int ReadablePages() const;
  int WritablePages() const;
  int PagesInUse() const;

  static int64_t PositionKey(int64_t position, FileOrigin origin);

 private:
  PageBuffer* GetFreePage();
  void Extend();  // caller holds free_mutex_
  // Orders uses for the reclaim of the least recent idle pages: a counter, cheaper than reading
  // a clock on every cache hit.
  int64_t Tick() { return clock_.fetch_add(1, std::memory_order_relaxed) + 1; }

  std::vector<int> segment_sizes_;
  mutable std::mutex free_mutex_;
  std::deque<PageBuffer*> free_;
  mutable std::shared_mutex readable_mutex_;
  std::unordered_map<int64_t, PageBuffer*> readable_;
  std::vector<std::unique_ptr<PageSegment>> segments_;
  std::vector<std::unique_ptr<PageBuffer>> buffers_;
  int extend_segments_ = 0;
  int extend_pages_ = 0;
  std::atomic<int64_t> clock_{0};
};

}  // namespace docdb
