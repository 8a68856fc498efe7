#pragma once
// A manual-reset event whose current generation is a one-shot completion that waiters hold:
// WaitAsync hands it out, Set completes it with true (again: no change), Reset starts a new
// incomplete generation only when the current one is complete. Safe for concurrent use.
#include <future>
#include <memory>
#include <mutex>

namespace docdb {

class AsyncManualResetEvent {
 public:
  AsyncManualResetEvent();

  // The current generation; wait on it (or poll it) to learn when the event is set.
  std::shared_future<bool> WaitAsync() const;
  void Set();
  void Reset();
  bool IsSet() const;

 private:
  struct Generation {
    std::promise<bool> promise;
    std::shared_future<bool> future = promise.get_future().share();
    bool completed = false;
  };
  mutable std::mutex lock_;
  std::shared_ptr<Generation> current_;
};

}  // namespace docdb
