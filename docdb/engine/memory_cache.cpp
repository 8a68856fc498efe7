/*
 * Lends page buffers cut from large segments and keeps loaded pages for reuse. A buffer is either
 * free, in the readable map with a share count of 0 or more, or writable with a count of -1 and
 * held by one caller outside both lists. Reads go through GetReadablePage; writes take a buffer
 * from NewPage or GetWritablePage and publish it with a move to readable or give it back with
 * DiscardPage. When no buffer is free, Extend reclaims idle readable ones or allocates a segment.
 * Where both mutexes are needed, free_mutex_ is taken before readable_mutex_.
 */
#include "docdb/engine/memory_cache.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "docdb/document/constants.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {

MemoryCache::MemoryCache(std::vector<int> segment_sizes)
    : segment_sizes_(std::move(segment_sizes)) {
  std::lock_guard lock(free_mutex_);
  Extend();
}

// Both files share one map: data position 8192 has key 8192 and log position 8192 has key -8192.
// Position 0 has no negative, so the log's first page takes INT64_MIN instead of colliding with
// the data file's.
int64_t MemoryCache::PositionKey(int64_t position, FileOrigin origin) {
  Constants::ENSURE(origin != FileOrigin::None, "file origin must be defined");
  if (origin == FileOrigin::Data)
    return position;
  return position == 0 ? INT64_MIN : -position;
}

PageBuffer* MemoryCache::FindReadablePage(int64_t position, FileOrigin origin) {
  int64_t key = PositionKey(position, origin);
  std::shared_lock lock(readable_mutex_);
  auto found = readable_.find(key);
  if (found == readable_.end())
    return nullptr;
  found->second->Timestamp.store(Tick());
  // Counted before the shared lock is released: Extend evicts under the exclusive side, so it
  // cannot take the page between the look-up and this increment.
  found->second->ShareCounter.fetch_add(1);
  return found->second;
}

PageBuffer* MemoryCache::GetReadablePage(int64_t position, FileOrigin origin,
                                         const Loader& loader) {
  if (PageBuffer* cached = FindReadablePage(position, origin))
    return cached;
  int64_t key = PositionKey(position, origin);
  PageBuffer* buffer = GetFreePage();
  buffer->Position = position;
  buffer->Origin = origin;
  try {
    // The load runs without a lock, so slow reads do not block other pages. Two threads may load
    // the same page at once; the emplace below picks the one that is kept.
    loader(*buffer);
  } catch (...) {
    buffer->Position = PageBuffer::kNoPosition;
    buffer->Origin = FileOrigin::None;
    std::lock_guard lock(free_mutex_);
    free_.push_back(buffer);
    throw;
  }
  PageBuffer* result = buffer;
  {
    std::unique_lock lock(readable_mutex_);
    auto [it, added] = readable_.emplace(key, buffer);
    result = it->second;
    result->Timestamp.store(Tick());
    result->ShareCounter.fetch_add(1);
    if (added)
      buffer = nullptr;
  }
  if (buffer != nullptr) {  // another thread published the page first
    buffer->Position = PageBuffer::kNoPosition;
    buffer->Origin = FileOrigin::None;
    std::lock_guard lock(free_mutex_);
    free_.push_back(buffer);
  }
  return result;
}

// Gives the caller a private copy, so readers of the cached page do not see its changes. The
// buffer is taken before the shared lock because GetFreePage may need the exclusive side of the
// same mutex.
PageBuffer* MemoryCache::GetWritablePage(int64_t position, FileOrigin origin,
                                         const Loader& loader) {
  int64_t key = PositionKey(position, origin);
  PageBuffer* buffer = NewPage(position, origin);
  {
    std::shared_lock lock(readable_mutex_);
    auto found = readable_.find(key);
    if (found != readable_.end()) {
      found->second->CopyTo(*buffer);
      return buffer;
    }
  }
  try {
    loader(*buffer);
  } catch (...) {
    DiscardPage(buffer);
    throw;
  }
  return buffer;
}

PageBuffer* MemoryCache::NewPage() {
  return NewPage(PageBuffer::kNoPosition, FileOrigin::None);
}

PageBuffer* MemoryCache::NewPage(int64_t position, FileOrigin origin) {
  PageBuffer* buffer = GetFreePage();
  buffer->Position = position;
  buffer->ShareCounter.store(-1);
  // Only a buffer stamped by an earlier use is cleared.
  if (buffer->Timestamp.load() > 0)
    buffer->Clear();
  buffer->Origin = origin;
  buffer->Timestamp.store(Tick());
  return buffer;
}

bool MemoryCache::TryMoveToReadable(PageBuffer* buffer) {
  Constants::ENSURE(buffer->Position != PageBuffer::kNoPosition, "page must have a position");
  Constants::ENSURE(buffer->ShareCounter.load() == -1, "page must be writable");
  Constants::ENSURE(buffer->Origin != FileOrigin::None, "page must have origin defined");
  int64_t key = PositionKey(buffer->Position, buffer->Origin);
  std::unique_lock lock(readable_mutex_);
  // Set before the page becomes visible in the map, where -1 has no place. If the position is
  // already taken, -1 is restored and the buffer still belongs to the caller, who must discard it.
  buffer->ShareCounter.store(0);
  if (readable_.emplace(key, buffer).second)
    return true;
  buffer->ShareCounter.store(-1);
  return false;
}

// Publishes a writable page and returns it with one share already held. If the position is cached,
// the bytes are copied into the cached buffer and the one passed in is discarded, so the caller
// must go on with the returned pointer.
PageBuffer* MemoryCache::MoveToReadable(PageBuffer* buffer) {
  Constants::ENSURE(buffer->Position != PageBuffer::kNoPosition,
                    "page must have position to be readable");
  Constants::ENSURE(buffer->Origin != FileOrigin::None,
                    "page should be a source before move to readable");
  Constants::ENSURE(buffer->ShareCounter.load() == -1,
                    "page must be writable before move to readable dict");
  int64_t key = PositionKey(buffer->Position, buffer->Origin);
  PageBuffer* result;
  {
    std::unique_lock lock(readable_mutex_);
    auto [it, added] = readable_.emplace(key, buffer);
    result = it->second;
    if (added) {
      buffer->ShareCounter.store(1);
      return buffer;
    }
    Constants::ENSURE(result->ShareCounter.load() == 0,
                      "user must ensure this page is not in use when marked as read only");
    Constants::ENSURE(result->Origin == buffer->Origin, "origin must be same");
    result->ShareCounter.store(1);
    result->DropSharedPage();
    buffer->CopyTo(*result);
  }
  DiscardPage(buffer);
  return result;
}

// Resets the fields that GetFreePage asserts on; the push comes last, since another thread may
// take the buffer as soon as it is listed.
void MemoryCache::DiscardPage(PageBuffer* buffer) {
  Constants::ENSURE(buffer->ShareCounter.load() == -1, "discarded page must be writable");
  buffer->ShareCounter.store(0);
  buffer->Position = PageBuffer::kNoPosition;
  buffer->Origin = FileOrigin::None;
  std::lock_guard lock(free_mutex_);
  free_.push_back(buffer);
}

PageBuffer* MemoryCache::GetFreePage() {
  std::lock_guard lock(free_mutex_);
  if (free_.empty())
    Extend();
  PageBuffer* buffer = free_.front();
  free_.pop_front();
  Constants::ENSURE(buffer->Position == PageBuffer::kNoPosition,
                    "pages in memory store must have no position defined");
  Constants::ENSURE(buffer->ShareCounter.load() == 0, "pages in memory store must be non-shared");
  Constants::ENSURE(buffer->Origin == FileOrigin::None, "page in memory must have no page origin");
  Constants::ENSURE(buffer->SharedPage() == nullptr, "page in memory must carry no page object");
  return buffer;
}

// Requires free_mutex_ to be held and at least one segment size. The last size repeats: with sizes
// 10 and 50, the third and later segments have 50 pages.
void MemoryCache::Extend() {
  int size = segment_sizes_[std::min<size_t>(extend_segments_, segment_sizes_.size() - 1)];
  {
    std::unique_lock lock(readable_mutex_);
    std::vector<std::pair<int64_t, int64_t>> idle;  // timestamp, key
    for (auto& [key, buffer] : readable_) {
      if (buffer->ShareCounter.load() == 0)
        idle.emplace_back(buffer->Timestamp.load(), key);
    }
    // Reclaims only when more than a full segment is idle: with a size of 50, 51 idle pages give
    // up the 50 oldest and 50 idle pages lead to a new segment.
    if (static_cast<int>(idle.size()) > size) {
      // Share counters rise only under the shared side of readable_mutex_, so an idle buffer
      // stays idle while this holds the exclusive side. The oldest `size` need no order among
      // themselves: a cache at its budget comes here every segment's worth of misses.
      std::nth_element(idle.begin(), idle.begin() + size, idle.end());
      for (int i = 0; i < size; ++i) {
        auto found = readable_.find(idle[i].second);
        Constants::ENSURE(found != readable_.end(),
                          "page should be in readable list before moving to free list");
        PageBuffer* buffer = found->second;
        Constants::ENSURE(buffer->ShareCounter.load() == 0, "page should not be in use by anyone");
        readable_.erase(found);
        buffer->DropSharedPage();
        buffer->Position = PageBuffer::kNoPosition;
        buffer->Origin = FileOrigin::None;
        free_.push_back(buffer);
      }
      return;
    }
  }
  auto segment = std::make_unique<PageSegment>(static_cast<size_t>(size) * kPageSize);
  for (int i = 0; i < size; ++i) {
    // Numbers run on across segments from 1: after a first segment of 10 pages, the next one
    // starts at 11.
    buffers_.push_back(std::make_unique<PageBuffer>(segment->Data(), size * kPageSize,
                                                    i * kPageSize, extend_pages_ + i + 1));
    free_.push_back(buffers_.back().get());
  }
  segments_.push_back(std::move(segment));
  extend_pages_ += size;
  extend_segments_++;
}

int MemoryCache::Clear() {
  // Checked before locking, because PagesInUse takes readable_mutex_ itself and the mutex is not
  // recursive.
  Constants::ENSURE(PagesInUse() == 0, "must have no pages in use when call Clear() cache");
  std::lock_guard free_lock(free_mutex_);
  std::unique_lock lock(readable_mutex_);
  int count = 0;
  for (auto& [key, buffer] : readable_) {
    buffer->DropSharedPage();
    buffer->Position = PageBuffer::kNoPosition;
    buffer->Origin = FileOrigin::None;
    free_.push_back(buffer);
    count++;
  }
  readable_.clear();
  return count;
}

// Re-keys cached log pages to the data positions a checkpoint wrote them to, sparing a reload.
// With log 8192 moved to data 16384, a cached data page at 16384 is stale and freed, and the log
// page takes its place. Log pages absent from `moved` are freed too, and data pages not written
// stay. Returns the number freed.
int MemoryCache::AdoptCheckpoint(const std::unordered_map<int64_t, int64_t>& moved,
                                 const std::function<void(PageBuffer&)>& adapt) {
  Constants::ENSURE(PagesInUse() == 0,
                    "must have no pages in use when a checkpoint adopts the cache");
  std::unordered_set<int64_t> written;
  for (const auto& [log_position, data_position] : moved)
    written.insert(data_position);
  std::lock_guard free_lock(free_mutex_);
  std::unique_lock lock(readable_mutex_);
  std::vector<PageBuffer*> adopted;
  int dropped = 0;
  for (auto it = readable_.begin(); it != readable_.end();) {
    PageBuffer* buffer = it->second;
    if (buffer->Origin == FileOrigin::Data && !written.count(buffer->Position)) {
      ++it;
      continue;
    }
    auto target = buffer->Origin == FileOrigin::Log ? moved.find(buffer->Position) : moved.end();
    buffer->DropSharedPage();
    if (target != moved.end()) {
      // Called while the buffer still has its log position and origin.
      adapt(*buffer);
      buffer->Position = target->second;
      buffer->Origin = FileOrigin::Data;
      adopted.push_back(buffer);
    } else {
      buffer->Position = PageBuffer::kNoPosition;
      buffer->Origin = FileOrigin::None;
      free_.push_back(buffer);
      dropped++;
    }
    it = readable_.erase(it);
  }
  // Inserted only after the loop: by then the stale data pages are gone, whose keys would make
  // emplace keep the old entry, and the loop cannot meet a page it has already moved.
  for (PageBuffer* buffer : adopted)
    readable_.emplace(PositionKey(buffer->Position, FileOrigin::Data), buffer);
  return dropped;
}

int MemoryCache::ExtendSegments() const {
  std::lock_guard lock(free_mutex_);
  return extend_segments_;
}

int MemoryCache::ExtendPages() const {
  std::lock_guard lock(free_mutex_);
  return extend_pages_;
}

int MemoryCache::FreePages() const {
  std::lock_guard lock(free_mutex_);
  return static_cast<int>(free_.size());
}

int MemoryCache::ReadablePages() const {
  std::shared_lock lock(readable_mutex_);
  return static_cast<int>(readable_.size());
}

int MemoryCache::WritablePages() const {
  // What is neither free nor readable, which includes buffers still being loaded. The three counts
  // are taken under separate locks, so they agree only while no other thread moves pages.
  return ExtendPages() - FreePages() - ReadablePages();
}

// Counts shared readable pages only; writable buffers are outside the map and do not show here.
int MemoryCache::PagesInUse() const {
  std::shared_lock lock(readable_mutex_);
  int count = 0;
  for (auto& [key, buffer] : readable_) {
    if (buffer->ShareCounter.load() != 0)
      count++;
  }
  return count;
}

}  // namespace docdb
