/*
 * Implements the event by replacing one-shot promises under a mutex, so a future taken before a
 * Reset keeps its own outcome.
 */
#include "docdb/document/async_manual_reset_event.h"

namespace docdb {

AsyncManualResetEvent::AsyncManualResetEvent() : current_(std::make_shared<Generation>()) {}

std::shared_future<bool> AsyncManualResetEvent::WaitAsync() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_->future;
}

void AsyncManualResetEvent::Set() {
  std::lock_guard<std::mutex> guard(lock_);
  // A second set_value on the same promise would throw std::future_error, so a repeated Set stops
  // here.
  if (current_->completed)
    return;
  current_->completed = true;
  current_->promise.set_value(true);
}

void AsyncManualResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  if (current_->completed)
    current_ = std::make_shared<Generation>();
}

bool AsyncManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_->completed;
}

}  // namespace docdb
