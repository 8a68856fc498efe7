/*
 * Sorts an input of any length with one container-sized buffer. Insert fills chunks up to the
 * container size, and AddContainer turns each into a sorted run, on disk or left in the buffer.
 * Sort then walks the only run or merges several through a heap. Insert must finish before Sort,
 * and the runs are consumed as they are read, so they give their items once.
 */
#include "docdb/engine/sort_service.h"

#include <algorithm>

#include "docdb/document/buffer_slice.h"

namespace docdb {

SortService::SortService(SortDisk& disk, int order, const EnginePragmas& pragmas, bool payloads)
    : disk_(disk),
      order_(order),
      pragmas_(pragmas),
      payloads_(payloads),
      container_size_(disk.ContainerSize()),
      buffer_(disk.ContainerSize()) {}

SortService::~SortService() {
  for (const auto& container : containers_) {
    if (container->Position >= 0)
      disk_.ReturnContainerPosition(container->Position);
  }
  // The runs hold a raw pointer to the shared reader, so they go before it is returned to the
  // pool.
  containers_.clear();
  if (reader_)
    disk_.ReturnReader(std::move(reader_));
}

void SortService::AddContainer(const SortChunk& chunk, bool spill) {
  auto container =
      std::make_unique<SortContainer>(pragmas_.Collation(), container_size_, payloads_);
  container->Insert(chunk, order_, buffer_);
  SortContainer& added = *container;
  containers_.push_back(std::move(container));
  if (spill) {
    added.Position = disk_.GetContainerPosition();
    // Writes the whole buffer, including bytes past the run's end, which are not decoded because
    // the run counts its items.
    disk_.Write(added.Position, buffer_.data());
    if (!reader_)
      reader_ = disk_.GetReader();
    added.InitializeReader(reader_.get(), nullptr, pragmas_.UtcDate());
  } else {
    // This run keeps reading from buffer_, so no other container may be added after it.
    added.InitializeReader(nullptr, &buffer_, pragmas_.UtcDate());
  }
}

void SortService::Insert(Generator<SortItem> items) {
  SortChunk chunk;
  int size = 0;
  for (SortItem& item : items) {
    int length = SortContainer::EntryLength(item, payloads_);
    // An item too large for a container gives up its payload but keeps its key and address.
    if (length > container_size_ && !item.Payload.empty()) {
      item.Payload.clear();
      length = SortContainer::EntryLength(item, payloads_);
    }
    if (!chunk.items.empty() && size + length > container_size_) {
      AddContainer(chunk, true);  // more input follows
      chunk.Clear();
      size = 0;
    }
    size += length;
    chunk.Add(std::move(item));
  }
  // The last chunk stays in memory only if nothing was spilled before it.
  if (!chunk.items.empty())
    AddContainer(chunk, !containers_.empty());
}

Generator<SortItem*> SortService::Sort() {
  key_repeats_ = false;
  if (containers_.empty())
    co_return;
  if (containers_.size() == 1) {
    SortContainer& only = *containers_.front();
    while (!only.IsEOF) {
      co_yield &only.Current;
      only.MoveNext();
      key_repeats_ = only.KeyRepeated();
    }
    co_return;
  }
  SortKeyOrder key_order(pragmas_.Collation());
  // A heap of the runs by their current key; equal keys leave in run order, which keeps the
  // merge stable.
  auto after = [&](size_t a, size_t b) {
    const SortContainer& x = *containers_[a];
    const SortContainer& y = *containers_[b];
    int diff = key_order.Compare(x.Current.Key, x.CurrentPrefix, y.Current.Key, y.CurrentPrefix);
    // The standard heap puts the greatest element on top, so true means that a leaves later.
    // Ascending, that is diff 1; descending, diff -1.
    return diff != 0 ? diff == order_ : a > b;
  };
  std::vector<size_t> heap;
  for (size_t i = 0; i < containers_.size(); ++i) {
    if (!containers_[i]->IsEOF)
      heap.push_back(i);
  }
  std::make_heap(heap.begin(), heap.end(), after);
  // The run of the item given last: a run's next item follows it in that run only.
  size_t last_run = containers_.size();
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    size_t run = heap.back();
    SortContainer& next = *containers_[run];
    // A run's repeat mark refers to its own previous item, so it counts only if that item was also
    // the last one given.
    key_repeats_ = run == last_run && next.KeyRepeated();
    last_run = run;
    co_yield &next.Current;
    // The run is still at the back of the vector, outside the heap order, so its key can change
    // before it is pushed again or dropped.
    bool more = next.MoveNext();
    // Keys equal to the last one in the same run leave before any other run's: no new
    // selection.
    while (more && next.KeyEqualsLast()) {
      key_repeats_ = next.KeyRepeated();
      co_yield &next.Current;
      more = next.MoveNext();
    }
    if (more)
      std::push_heap(heap.begin(), heap.end(), after);
    else
      heap.pop_back();
  }
}

}  // namespace docdb
