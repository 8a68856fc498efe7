#pragma once
// Sends password-recovery requests to the outside service on a worker thread of its own, so
// that the recovery answer never waits for the service and takes the same time whether or not
// a link is sent. At most kQueueLimit requests wait; more are dropped. Failures are logged at
// error level on "SysLogger", never with the link, which holds the reset key.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "jobs/password_recovery_request.h"

namespace web {

class PasswordRecoveryPoster {
 public:
  static constexpr size_t kQueueLimit = 100;

  static PasswordRecoveryPoster& Instance();
  PasswordRecoveryPoster();
  // Drops the waiting requests and finishes the one under way.
  ~PasswordRecoveryPoster();
  PasswordRecoveryPoster(const PasswordRecoveryPoster&) = delete;
  PasswordRecoveryPoster& operator=(const PasswordRecoveryPoster&) = delete;

  // Posts the request to the service's `url` later; false (logged) when the queue is full.
  bool Enqueue(std::string url, jobs::PasswordRecoveryRequest request);
  // Blocks until no request waits or is under way.
  void WaitIdle();

 private:
  struct Item {
    std::string url;
    jobs::PasswordRecoveryRequest request;
  };

  void Run(std::stop_token stop);

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  bool busy_ = false;
  std::jthread worker_;
};

}  // namespace web
