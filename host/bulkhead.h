#pragma once
// At most a given number of actions run at once; the others wait in one queue in arrival order
// (unbounded), whether they came through the blocking Execute or through SubmitAsync. Safe for
// any number of threads.
//
// SubmitAsync bodies run on the bulkhead's own worker threads, made on demand and reused: at
// most MaxParallelization() for bodies in slots and as many again for cancelled bodies. A body
// whose stop token fires while it still waits leaves the queue at once and runs outside the slots
// on one of those threads (never in the canceller's thread); it must notice the cancellation
// itself.
//
// The destructor waits for the bodies that are running; bodies still waiting never start and
// their futures hold host::OperationCanceledException, as do those submitted meanwhile. No
// Execute may be in progress then, and a body must not destroy the bulkhead it runs on.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace host {

class Bulkhead {
 public:
  // std::out_of_range below 1.
  explicit Bulkhead(int32_t max_parallel);
  ~Bulkhead();
  Bulkhead(const Bulkhead&) = delete;
  Bulkhead& operator=(const Bulkhead&) = delete;

  int32_t MaxParallelization() const { return max_parallel_; }
  // Waiting places left; the queue is unbounded.
  int64_t QueueAvailableCount() const { return INT32_MAX; }

  // Runs the action on the calling thread once a slot is free; the slot is released however the
  // action ends.
  template <typename Action>
  decltype(auto) Execute(Action&& action) {
    Slot slot(*this);
    return std::forward<Action>(action)();
  }

  // Queues `body`; the future ends when it has run and holds what it threw.
  std::shared_future<void> SubmitAsync(std::function<void()> body, std::stop_token cancel = {});

 private:
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;

  class Slot {
   public:
    explicit Slot(Bulkhead& b);
    ~Slot();

   private:
    Bulkhead& b_;
  };

  // Called with mutex_ held.
  void Enqueue(const EntryPtr& entry);
  void Dispatch();
  void Cancel(Entry& entry);  // from a stop callback
  size_t StartableWork() const;
  // `self`: bodies the calling worker will take itself.
  void WakeWorkers(size_t self);

  void WorkerLoop();

  const int32_t max_parallel_;
  std::mutex mutex_;
  std::condition_variable work_;  // workers wait here for bodies
  std::list<EntryPtr> queue_;     // waiting for a slot, in arrival order
  std::deque<EntryPtr> ready_;    // holding a slot, waiting for a worker
  std::deque<EntryPtr> cancelled_;
  int32_t running_ = 0;  // slots taken, by Execute and by bodies
  int32_t running_cancelled_ = 0;
  size_t idle_ = 0;  // workers waiting on work_ or starting
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace host
