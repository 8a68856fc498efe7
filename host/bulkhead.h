#pragma once
// At most a given number of actions run at once; callers beyond that wait in arrival order
// (an unbounded queue). Safe for any number of threads.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace host {

class Bulkhead {
 public:
  explicit Bulkhead(int32_t max_parallel) : max_parallel_(max_parallel) {
    if (max_parallel < 1)
      throw std::out_of_range("The number of parallel actions must be at least 1.");
  }
  int32_t MaxParallelization() const { return max_parallel_; }
  // Waiting places left; the queue is unbounded.
  int64_t QueueAvailableCount() const { return INT32_MAX; }

  // Runs the action once a slot is free; the slot is released however the action ends.
  template <typename Action>
  decltype(auto) Execute(Action&& action) {
    Slot slot(*this);
    return std::forward<Action>(action)();
  }

 private:
  class Slot {
   public:
    explicit Slot(Bulkhead& b) : b_(b) {
      std::unique_lock lock(b_.mutex_);
      uint64_t ticket = b_.next_ticket_++;
      b_.freed_.wait(lock, [&] { return ticket == b_.serving_ && b_.running_ < b_.max_parallel_; });
      ++b_.serving_;
      ++b_.running_;
      b_.freed_.notify_all();
    }
    ~Slot() {
      std::lock_guard lock(b_.mutex_);
      --b_.running_;
      b_.freed_.notify_all();
    }

   private:
    Bulkhead& b_;
  };

  const int32_t max_parallel_;
  std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
  int32_t running_ = 0;
};

}  // namespace host
