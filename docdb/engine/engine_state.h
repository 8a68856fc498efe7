#pragma once
// The open/closed/failed state of one opening of an engine. A fatal error (any IOException or
// a ZoltException with code 999) is stored once and from then on every Validate rethrows it;
// the engine's fatal hook runs once to stop further writes. Handle never closes files or frees
// anything itself, so it is safe on any thread, the log writer's included; the owner releases
// the resources when it is disposed. Thread-safe.
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

namespace docdb {

class EngineState {
 public:
  // `on_fatal` runs once, on the thread that met the first fatal error; may be empty.
  explicit EngineState(std::function<void(std::exception_ptr)> on_fatal = {});

  // Returns while open; once closed rethrows the fatal error, or ZoltException 137 "This engine
  // instance already disposed." after a normal close.
  void Validate() const;
  // False for a fatal error (stored, engine failed); true, changing nothing, for any other.
  bool Handle(std::exception_ptr error);
  void MarkDisposed() { disposed_.store(true); }
  bool Disposed() const { return disposed_.load(); }
  std::exception_ptr FatalError() const;

  static bool IsFatal(std::exception_ptr error);

 private:
  std::function<void(std::exception_ptr)> on_fatal_;
  std::atomic<bool> disposed_{false};
  mutable std::mutex mutex_;
  std::exception_ptr fatal_;
};

}  // namespace docdb
