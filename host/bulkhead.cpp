#include "host/bulkhead.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "host/operation_canceled_exception.h"

namespace host {

// A waiter of Execute (no body) or a submitted body.
struct Bulkhead::Entry {
  enum class State { New, Queued, Started, Cancelled };

  struct OnCancel {
    Bulkhead* bulkhead;
    Entry* entry;
    void operator()() const {
      std::lock_guard lock(bulkhead->mutex_);
      bulkhead->Cancel(*entry);
    }
  };

  bool waiter = false;  // of Execute: no body
  std::function<void()> body;
  std::promise<void> done;
  State state = State::New;
  std::list<EntryPtr>::iterator place;  // in queue_ while Queued
  std::condition_variable granted;      // Execute's waiter, woken when Started
  // Last member: its destruction deregisters it (waiting for a run in another thread) before
  // the rest of the entry goes.
  std::optional<std::stop_callback<OnCancel>> on_cancel;
};

Bulkhead::Slot::Slot(Bulkhead& b) : b_(b) {
  auto entry = std::make_shared<Entry>();
  entry->waiter = true;
  std::unique_lock lock(b_.mutex_);
  b_.Enqueue(entry);
  entry->granted.wait(lock, [&] { return entry->state == Entry::State::Started; });
}

Bulkhead::Slot::~Slot() {
  std::lock_guard lock(b_.mutex_);
  --b_.running_;
  b_.Dispatch();
  b_.WakeWorkers(0);
}

Bulkhead::Bulkhead(int32_t max_parallel) : max_parallel_(max_parallel) {
  if (max_parallel < 1)
    throw std::out_of_range("The number of parallel actions must be at least 1.");
}

Bulkhead::~Bulkhead() {
  std::vector<EntryPtr> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto* from : {&ready_, &cancelled_})
      dropped.insert(dropped.end(), from->begin(), from->end());
    dropped.insert(dropped.end(), queue_.begin(), queue_.end());
    queue_.clear();
    ready_.clear();
    cancelled_.clear();
    for (const EntryPtr& entry : dropped)
      entry->state = Entry::State::Started;  // out of every queue: a late callback leaves it
    work_.notify_all();
  }
  for (const EntryPtr& entry : dropped) {
    entry->body = nullptr;
    entry->done.set_exception(std::make_exception_ptr(OperationCanceledException()));
  }
  // Outside the lock: a cancel callback running elsewhere needs it to finish.
  dropped.clear();
  for (std::thread& worker : workers_)
    worker.join();
}

std::shared_future<void> Bulkhead::SubmitAsync(std::function<void()> body, std::stop_token cancel) {
  auto entry = std::make_shared<Entry>();
  entry->body = std::move(body);
  std::shared_future<void> future = entry->done.get_future().share();
  // Registered before the entry is queued and outside the lock: a token that has already fired
  // runs the callback right here, which only marks the entry.
  if (cancel.stop_possible())
    entry->on_cancel.emplace(cancel, Entry::OnCancel{this, entry.get()});
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      if (entry->state == Entry::State::Cancelled) {
        cancelled_.push_back(entry);
        WakeWorkers(0);
      } else {
        Enqueue(entry);
      }
      return future;
    }
  }
  entry->body = nullptr;
  entry->done.set_exception(std::make_exception_ptr(OperationCanceledException()));
  return future;
}

void Bulkhead::Enqueue(const EntryPtr& entry) {
  entry->state = Entry::State::Queued;
  entry->place = queue_.insert(queue_.end(), entry);
  Dispatch();
  WakeWorkers(0);
}

void Bulkhead::Dispatch() {
  while (running_ < max_parallel_ && !queue_.empty()) {
    EntryPtr entry = std::move(queue_.front());
    queue_.pop_front();
    entry->state = Entry::State::Started;
    ++running_;
    if (entry->waiter)
      entry->granted.notify_one();
    else
      ready_.push_back(std::move(entry));
  }
}

void Bulkhead::Cancel(Entry& entry) {
  if (entry.state == Entry::State::New) {
    entry.state = Entry::State::Cancelled;  // SubmitAsync queues it as cancelled
  } else if (entry.state == Entry::State::Queued) {
    entry.state = Entry::State::Cancelled;
    cancelled_.push_back(std::move(*entry.place));
    queue_.erase(entry.place);
    WakeWorkers(0);
  }
}

size_t Bulkhead::StartableWork() const {
  size_t cancel_room = static_cast<size_t>(max_parallel_ - running_cancelled_);
  return ready_.size() + std::min(cancelled_.size(), cancel_room);
}

void Bulkhead::WakeWorkers(size_t self) {
  size_t wanted = StartableWork();
  wanted = wanted > self ? wanted - self : 0;
  for (size_t i = 0; i < std::min(wanted, idle_); ++i)
    work_.notify_one();
  // A new worker for each body that no idle or starting worker covers; at most one per slot
  // plus one per cancelled body allowed at once. A starting worker counts as idle.
  const size_t limit = 2 * static_cast<size_t>(max_parallel_);
  while (wanted > idle_ && workers_.size() < limit) {
    workers_.emplace_back([this] { WorkerLoop(); });
    ++idle_;
  }
}

void Bulkhead::WorkerLoop() {
  std::unique_lock lock(mutex_);
  --idle_;
  for (;;) {
    EntryPtr entry;
    bool in_slot = false;
    if (!ready_.empty()) {
      entry = std::move(ready_.front());
      ready_.pop_front();
      in_slot = true;
    } else if (!cancelled_.empty() && running_cancelled_ < max_parallel_) {
      entry = std::move(cancelled_.front());
      cancelled_.pop_front();
      ++running_cancelled_;
    } else if (stopping_) {
      return;
    } else {
      ++idle_;
      work_.wait(lock);
      --idle_;
      continue;
    }
    lock.unlock();
    std::exception_ptr error;
    try {
      entry->body();
    } catch (...) {
      error = std::current_exception();
    }
    // What the body holds goes before its future says it is done.
    entry->body = nullptr;
    if (error)
      entry->done.set_exception(error);
    else
      entry->done.set_value();
    // The stop callback goes before the slot is given back.
    entry.reset();
    lock.lock();
    if (in_slot)
      --running_;
    else
      --running_cancelled_;
    Dispatch();
    WakeWorkers(1);  // this worker takes the next body itself
  }
}

}  // namespace host
