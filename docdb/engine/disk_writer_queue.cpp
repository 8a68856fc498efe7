#include "docdb/engine/disk_writer_queue.h"

#include <cstring>
#include <vector>

#include "docdb/document/constants.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {
namespace {

// Gives back the writer's share of a buffer without ever throwing on this thread.
void ReleaseShare(PageBuffer* buffer) {
  if (buffer->ShareCounter.load() > 0)
    buffer->ShareCounter.fetch_sub(1);
}

}  // namespace

DiskWriterQueue::DiskWriterQueue(StreamPool& log_pool, EngineState& state)
    : pool_(log_pool), state_(state) {}

DiskWriterQueue::~DiskWriterQueue() {
  Dispose();
}

int DiskWriterQueue::Length() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

uint64_t DiskWriterQueue::EnqueuePages(const std::vector<PageBuffer*>& buffers) {
  for (PageBuffer* buffer : buffers)
    Constants::ENSURE(buffer->Origin == FileOrigin::Log, "async writer must use only for Log file");
  std::lock_guard lock(mutex_);
  if (error_) {
    for (PageBuffer* buffer : buffers)
      ReleaseShare(buffer);
    std::rethrow_exception(error_);
  }
  for (PageBuffer* buffer : buffers)
    queue_.emplace_back(++enqueued_, buffer);
  uint64_t sequence = enqueued_;
  if (!thread_.joinable())
    thread_ = std::thread([this] { Run(); });
  has_items_.notify_one();
  return sequence;
}

void DiskWriterQueue::WaitDurable(uint64_t sequence) {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return durable_ >= sequence || error_; });
  if (durable_ < sequence)
    std::rethrow_exception(error_);
}

void DiskWriterQueue::Wait() {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return (queue_.empty() && !writing_) || error_; });
  Constants::ENSURE(error_ != nullptr || queue_.empty(), "queue should be empty after wait() call");
}

void DiskWriterQueue::Fail(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (!error_)
    error_ = error;
  has_items_.notify_all();
  progress_.notify_all();
}

void DiskWriterQueue::Dispose() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    has_items_.notify_all();
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void DiskWriterQueue::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    has_items_.wait(lock, [&] { return !queue_.empty() || closing_ || error_; });
    if (error_ || queue_.empty())
      break;  // failed, or closing with nothing left
    std::deque<std::pair<uint64_t, PageBuffer*>> burst;
    burst.swap(queue_);
    writing_ = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      WriteBurst(burst);
    } catch (...) {
      failure = std::current_exception();
    }
    for (auto& [sequence, buffer] : burst)
      ReleaseShare(buffer);
    lock.lock();
    writing_ = false;
    if (failure) {
      if (!error_)
        error_ = failure;
      progress_.notify_all();
      lock.unlock();
      state_.Handle(failure);
      lock.lock();
      break;
    }
    durable_ = burst.back().first;
    progress_.notify_all();
  }
  // Pages that will never be written: give back the writer's share of them.
  for (auto& [sequence, buffer] : queue_)
    ReleaseShare(buffer);
  queue_.clear();
  progress_.notify_all();
}

void DiskWriterQueue::WriteBurst(std::deque<std::pair<uint64_t, PageBuffer*>>& burst) {
  Stream& writer = pool_.Writer();
  std::vector<PageBuffer*> marks;
  uint8_t unconfirmed[kPageSize];
  for (auto& [sequence, buffer] : burst) {
    Constants::ENSURE(buffer->ShareCounter.load() > 0, "page must be shared at least 1");
    const uint8_t* bytes = buffer->Array() + buffer->Offset();
    writer.SetPosition(buffer->Position);
    if (bytes[page_header::kIsConfirmed] != 0) {
      std::memcpy(unconfirmed, bytes, kPageSize);
      unconfirmed[page_header::kIsConfirmed] = 0;
      writer.Write(unconfirmed, kPageSize);
      marks.push_back(buffer);
    } else {
      writer.Write(bytes, kPageSize);
    }
  }
  writer.FlushToDisk();
  if (marks.empty())
    return;
  for (PageBuffer* mark : marks) {
    writer.SetPosition(mark->Position);
    writer.Write(mark->Array() + mark->Offset(), kPageSize);
  }
  writer.FlushToDisk();
}

}  // namespace docdb
