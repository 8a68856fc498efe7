#include "docdb/engine/sort_service.h"

#include "docdb/document/buffer_slice.h"

namespace docdb {

SortService::SortService(SortDisk& disk, int order, const EnginePragmas& pragmas)
    : disk_(disk),
      order_(order),
      pragmas_(pragmas),
      container_size_(disk.ContainerSize()),
      buffer_(disk.ContainerSize()) {}

SortService::~SortService() {
  for (const auto& container : containers_) {
    if (container->Position >= 0)
      disk_.ReturnContainerPosition(container->Position);
  }
  containers_.clear();
  if (reader_)
    disk_.ReturnReader(std::move(reader_));
}

void SortService::AddContainer(std::vector<SortItem>& chunk, bool spill) {
  auto container = std::make_unique<SortContainer>(pragmas_.Collation(), container_size_);
  container->Insert(chunk, order_, buffer_);
  SortContainer& added = *container;
  containers_.push_back(std::move(container));
  if (spill) {
    added.Position = disk_.GetContainerPosition();
    disk_.Write(added.Position, buffer_.data());
    if (!reader_)
      reader_ = disk_.GetReader();
    added.InitializeReader(reader_.get(), nullptr, pragmas_.UtcDate());
  } else {
    added.InitializeReader(nullptr, &buffer_, pragmas_.UtcDate());
  }
}

void SortService::Insert(Generator<SortItem> items) {
  std::vector<SortItem> chunk;
  int size = 0;
  for (SortItem& item : items) {
    int length = BufferSlice::GetIndexKeyLength(item.first) + PageAddress::kSize;
    if (!chunk.empty() && size + length > container_size_) {
      AddContainer(chunk, true);  // more input follows
      chunk.clear();
      size = 0;
    }
    size += length;
    chunk.push_back(std::move(item));
  }
  if (!chunk.empty())
    AddContainer(chunk, !containers_.empty());
}

Generator<SortItem> SortService::Sort() {
  if (containers_.empty())
    co_return;
  const Collation& collation = pragmas_.Collation();
  if (containers_.size() == 1) {
    SortContainer& only = *containers_.front();
    while (!only.IsEOF) {
      co_yield only.Current;
      only.MoveNext();
    }
    co_return;
  }
  auto first_open = [&]() -> SortContainer* {
    for (auto& container : containers_) {
      if (!container->IsEOF)
        return container.get();
    }
    return nullptr;
  };
  SortContainer* candidate = first_open();
  while (candidate != nullptr) {
    for (auto& container : containers_) {
      if (container->IsEOF)
        continue;
      if (container->Current.first.CompareTo(candidate->Current.first, collation) == -order_) {
        candidate = container.get();
      }
    }
    BsonValue last_key = candidate->Current.first;
    co_yield candidate->Current;
    if (!candidate->MoveNext())
      candidate = first_open();
    // A run of keys equal to the last one in the same container needs no new selection.
    while (candidate != nullptr && candidate->Current.first.CompareTo(last_key) == 0) {
      co_yield candidate->Current;
      if (!candidate->MoveNext())
        candidate = first_open();
    }
  }
}

}  // namespace docdb
