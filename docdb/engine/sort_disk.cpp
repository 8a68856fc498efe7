/*
 * Hands out fixed-size places in a temporary file and moves sorted runs through it. A sort takes a
 * position, writes a full container there, reads it through a rented stream and gives the position
 * back for reuse. Separate mutexes guard the recycled positions and the single writer.
 */
#include "docdb/engine/sort_disk.h"

#include "docdb/document/constants.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {

SortDisk::SortDisk(std::shared_ptr<IStreamFactory> factory, int container_size,
                   const EnginePragmas& pragmas)
    : factory_(std::move(factory)),
      pool_(factory_, false),
      container_size_(container_size),
      pragmas_(pragmas),
      container_cursor_(-static_cast<int64_t>(container_size)) {
  // Write and the run readers work in whole pages, so a partial page would break both.
  Constants::ENSURE(container_size % kPageSize == 0, "size must be PAGE_SIZE multiple");
}

SortDisk::~SortDisk() {
  Dispose();
}

int64_t SortDisk::GetContainerPosition() {
  {
    std::lock_guard lock(recycled_mutex_);
    if (!recycled_.empty()) {
      int64_t position = recycled_.back();
      recycled_.pop_back();
      return position;
    }
  }
  // The cursor starts at minus one container, so the first call returns 0 and the next
  // container_size_.
  return container_cursor_.fetch_add(container_size_) + container_size_;
}

void SortDisk::ReturnContainerPosition(int64_t position) {
  std::lock_guard lock(recycled_mutex_);
  recycled_.push_back(position);
}

void SortDisk::Write(int64_t position, const uint8_t* buffer) {
  // Held across seek and write, which must not interleave with another thread's.
  std::lock_guard lock(writer_mutex_);
  Stream& writer = pool_.Writer();
  for (int page = 0; page < container_size_ / kPageSize; ++page) {
    writer.SetPosition(position + static_cast<int64_t>(page) * kPageSize);
    writer.Write(buffer + page * kPageSize, kPageSize);
  }
}

int64_t SortDisk::Length() {
  std::lock_guard lock(writer_mutex_);
  if (!pool_.HasWriter())
    return 0;
  return pool_.Writer().Length();
}

void SortDisk::Dispose(bool delete_file) {
  if (disposed_)
    return;
  disposed_ = true;
  // Streams are closed before the file is deleted.
  pool_.Dispose();
  if (delete_file && factory_->CloseOnDispose() && factory_->Exists())
    factory_->Delete();
}

}  // namespace docdb
