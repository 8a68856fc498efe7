/*
 * Hands out streams made by one factory, with one mutex guarding both the writer and the idle
 * readers. Rent and Return move ownership of a reader, whereas Writer lends a reference that
 * CloseWriter and Dispose invalidate.
 */
#include "docdb/engine/stream_pool.h"

namespace docdb {

StreamPool::StreamPool(std::shared_ptr<IStreamFactory> factory, bool append_only)
    : factory_(std::move(factory)), append_only_(append_only) {}

Stream& StreamPool::Writer() {
  std::lock_guard lock(mutex_);
  if (!writer_)
    writer_ = factory_->GetStream(true, append_only_);
  return *writer_;
}

bool StreamPool::HasWriter() {
  std::lock_guard lock(mutex_);
  return writer_ != nullptr;
}

std::unique_ptr<Stream> StreamPool::Rent() {
  {
    std::lock_guard lock(mutex_);
    if (!readers_.empty()) {
      std::unique_ptr<Stream> stream = std::move(readers_.back());
      readers_.pop_back();
      return stream;
    }
  }
  // The lock is already released, so opening a new stream does not hold up other threads.
  return factory_->GetStream(false, false);
}

void StreamPool::Return(std::unique_ptr<Stream> stream) {
  std::lock_guard lock(mutex_);
  readers_.push_back(std::move(stream));
}

void StreamPool::CloseWriter() {
  std::lock_guard lock(mutex_);
  writer_.reset();
}

void StreamPool::Dispose() {
  std::lock_guard lock(mutex_);
  readers_.clear();
  writer_.reset();
}

}  // namespace docdb
