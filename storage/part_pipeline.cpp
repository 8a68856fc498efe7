/*
 * Sends numbered parts on a few threads. HandOver queues a part and waits for a free buffer; each
 * Sender takes parts until the queue is empty and closing_ is set; Finish joins them and returns
 * the answers. lock_ guards what the threads share, while senders_ is touched by the caller's
 * thread alone.
 */
#include "storage/part_pipeline.h"

#include <algorithm>

#include "host/http_client.h"
#include "host/operation_canceled_exception.h"

namespace storage {

// A stop requested beforehand fires the callback right here, so cancel_ must stay declared before
// forward_.
PartPipeline::PartPipeline(int parallel, Send send, std::stop_token stop)
    : parallel_(std::max(1, parallel)),
      send_(std::move(send)),
      forward_(stop, std::function<void()>([this] { cancel_.request_stop(); })) {}

PartPipeline::~PartPipeline() {
  Drain();
}

void PartPipeline::Drain() {
  {
    std::lock_guard held(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& sender : senders_)
    sender.join();
  // Keeps the destructor's Drain after Finish from joining twice.
  senders_.clear();
}

bool PartPipeline::HandOver(int number, std::string& part) {
  std::unique_lock held(lock_);
  if (failure_)
    return false;
  ready_.emplace_back(number, std::move(part));
  ++in_flight_;
  part.clear();
  bool more_senders = static_cast<int>(senders_.size()) < std::min(parallel_, in_flight_);
  held.unlock();
  changed_.notify_all();
  if (more_senders)
    senders_.emplace_back([this] { Sender(); });
  held.lock();
  // With parallel_ 4, the fourth part in flight makes the caller wait; with 1, each part is done
  // before the next is cut.
  changed_.wait(held, [&] { return in_flight_ < parallel_ || failure_; });
  if (failure_)
    return false;
  if (!spare_.empty()) {
    part = std::move(spare_.back());
    spare_.pop_back();
  }
  return true;
}

void PartPipeline::Sender() {
  for (;;) {
    std::pair<int, std::string> part;
    {
      std::unique_lock held(lock_);
      changed_.wait(held, [&] { return !ready_.empty() || closing_; });
      if (ready_.empty())
        return;
      part = std::move(ready_.front());
      ready_.pop_front();
    }
    try {
      // After a stop, the parts still queued pass through here unsent, which frees their buffers
      // and lets HandOver and Drain return.
      for (int failures = 0; !cancel_.stop_requested();) {
        try {
          std::string answer = send_(part.first, part.second, cancel_.get_token());
          std::lock_guard held(lock_);
          answers_.emplace_back(part.first, std::move(answer));
          break;
        } catch (const host::HttpException&) {
          // The part is still in memory: a broken connection costs one more try.
          if (cancel_.stop_requested() || ++failures > kRetries)
            throw;
        }
      }
    } catch (...) {
      std::lock_guard held(lock_);
      if (!failure_)
        failure_ = std::current_exception();
      cancel_.request_stop();
    }
    {
      std::lock_guard held(lock_);
      part.second.clear();
      spare_.push_back(std::move(part.second));
      --in_flight_;
    }
    changed_.notify_all();
  }
}

std::vector<std::pair<int, std::string>> PartPipeline::Finish() {
  Drain();
  // Comes before the stop check, because a failed part requests the stop itself and would
  // otherwise look like a cancellation.
  if (failure_)
    std::rethrow_exception(failure_);
  if (cancel_.stop_requested())
    throw host::OperationCanceledException();
  std::sort(answers_.begin(), answers_.end());
  return std::move(answers_);
}

}  // namespace storage
