#pragma once
// Runs a callback on a thread of its own, first after `first` and then every `period`, timed on
// jobs::EngineClock so that tests drive it with virtual time. A call that runs late shifts the
// calls after it. The destructor stops the timer and waits for a call under way.
#include <chrono>
#include <functional>
#include <thread>

namespace web {

class EngineTimer {
 public:
  EngineTimer(std::chrono::milliseconds first, std::chrono::milliseconds period,
              std::function<void()> callback);
  ~EngineTimer();
  EngineTimer(const EngineTimer&) = delete;
  EngineTimer& operator=(const EngineTimer&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace web
