#include "docdb/engine/disk_writer_queue.h"

#include <algorithm>
#include <climits>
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

// The blank pages a burst that grows the log file writes beyond its end: as many as the log
// holds, within these bounds.
constexpr int64_t kMinBlankPages = 8;
constexpr int64_t kMaxBlankPages = 256;

// A sync that must also record a longer file costs a journal commit, many times the sync of bytes
// rewritten in place; blank pages (which every reader of the log skips) written ahead let the
// next bursts stay inside the file.
void WriteBlankPagesAhead(Stream& writer, int64_t end) {
  static const std::vector<uint8_t> blank(kPageSize, 0);
  int64_t count = std::clamp(end / kPageSize, kMinBlankPages, kMaxBlankPages);
  std::vector<const uint8_t*> pages(static_cast<size_t>(count), blank.data());
  writer.SetPosition(end);
  writer.WriteBlocks(pages.data(), static_cast<int>(count), kPageSize);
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

uint64_t DiskWriterQueue::EnqueuePages(const std::vector<PageBuffer*>& buffers, bool awaited) {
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
  if (!awaited)
    has_items_.notify_one();
  return sequence;
}

template <class Done>
void DiskWriterQueue::WaitWriting(std::unique_lock<std::mutex>& lock, const Done& done) {
  while (!done() && !error_) {
    if (!writing_ && !queue_.empty()) {
      WriteQueued(lock);
    } else {
      progress_.wait(lock);
    }
  }
}

void DiskWriterQueue::WaitDurable(uint64_t sequence) {
  std::unique_lock lock(mutex_);
  WaitWriting(lock, [&] { return durable_ >= sequence; });
  if (durable_ < sequence)
    std::rethrow_exception(error_);
}

void DiskWriterQueue::Wait() {
  std::unique_lock lock(mutex_);
  WaitWriting(lock, [&] { return queue_.empty() && !writing_; });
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

bool DiskWriterQueue::WriteQueued(std::unique_lock<std::mutex>& lock) {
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
    // The writer thread, if idle, gives back the shares of what stays queued.
    has_items_.notify_all();
    progress_.notify_all();
    lock.unlock();
    state_.Handle(failure);
    lock.lock();
    return false;
  }
  durable_ = burst.back().first;
  progress_.notify_all();
  if (!queue_.empty())
    has_items_.notify_one();  // queued while this burst was written, by callers that do not wait
  return true;
}

void DiskWriterQueue::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    has_items_.wait(lock, [&] { return (!queue_.empty() && !writing_) || closing_ || error_; });
    if (error_)
      break;
    if (writing_) {
      // Closing while a waiting caller writes: its burst ends with a notify on progress_.
      progress_.wait(lock);
      continue;
    }
    if (queue_.empty())
      break;  // closing with nothing left
    if (!WriteQueued(lock))
      break;
  }
  // Pages that will never be written: give back the writer's share of them.
  for (auto& [sequence, buffer] : queue_)
    ReleaseShare(buffer);
  queue_.clear();
  progress_.notify_all();
}

void DiskWriterQueue::WriteBurst(std::deque<std::pair<uint64_t, PageBuffer*>>& burst) {
  Stream& writer = pool_.Writer();
  // Only a file of the engine's own is worth growing ahead.
  const int64_t length = pool_.Factory().CloseOnDispose() ? writer.Length() : INT64_MAX;
  int64_t end = 0;
  std::vector<PageBuffer*> marks;
  // Pages at consecutive positions go to the stream in one call.
  std::vector<const uint8_t*> run;
  int64_t run_end = -1;
  auto write_run = [&] {
    if (!run.empty())
      writer.WriteBlocks(run.data(), static_cast<int>(run.size()), kPageSize);
    run.clear();
  };
  for (auto& [sequence, buffer] : burst) {
    Constants::ENSURE(buffer->ShareCounter.load() > 0, "page must be shared at least 1");
    const uint8_t* bytes = buffer->Array() + buffer->Offset();
    if (buffer->Position != run_end) {
      write_run();
      writer.SetPosition(buffer->Position);
    }
    run_end = buffer->Position + kPageSize;
    end = std::max(end, run_end);
    if (bytes[page_header::kIsConfirmed] != 0) {
      if (unconfirmed_.size() <= marks.size())
        unconfirmed_.push_back(std::make_unique<uint8_t[]>(kPageSize));
      uint8_t* copy = unconfirmed_[marks.size()].get();
      std::memcpy(copy, bytes, kPageSize);
      copy[page_header::kIsConfirmed] = 0;
      run.push_back(copy);
      marks.push_back(buffer);
    } else {
      run.push_back(bytes);
    }
  }
  write_run();
  if (end > length)
    WriteBlankPagesAhead(writer, end);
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
