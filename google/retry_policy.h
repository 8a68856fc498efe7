#pragma once
// Wait-and-retry around one call: a failure the predicate accepts is retried up to `retries`
// times, the handler runs before each wait with the failure and the attempt number n (1, 2,
// ...), and the wait before retry n is backoff(n), taken on the given clock. A failure the
// predicate rejects, and the failure of the last retry, leave at once. The policy's own stop
// token cuts a wait short with host::OperationCanceledException; by default waits are not cut.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "google/clock.h"
#include "google/google_api_exception.h"
#include "host/operation_canceled_exception.h"

namespace google {

class RetryPolicy {
 public:
  using Predicate = std::function<bool(const std::exception&)>;
  using Backoff = std::function<std::chrono::milliseconds(int attempt)>;
  using Handler = std::function<void(const std::exception&, int attempt)>;

  RetryPolicy(int retries, Backoff backoff, Predicate predicate, Handler on_retry,
              std::shared_ptr<Clock> clock)
      : retries_(retries),
        backoff_(std::move(backoff)),
        predicate_(std::move(predicate)),
        on_retry_(std::move(on_retry)),
        clock_(std::move(clock)) {}

  // 2^n seconds: 2, 4, 8.
  static std::chrono::milliseconds ExponentialSeconds(int attempt) {
    return std::chrono::seconds(1LL << attempt);
  }
  // API errors whose code satisfies the test; every other failure is not retried.
  static Predicate ApiErrorWhere(std::function<bool(int code)> test) {
    return [test = std::move(test)](const std::exception& e) {
      auto* api = dynamic_cast<const GoogleApiException*>(&e);
      return api != nullptr && test(api->Code());
    };
  }

  template <class F>
  auto Execute(F&& call, std::stop_token stop = {}) -> decltype(call()) {
    for (int attempt = 1;; ++attempt) {
      try {
        return call();
      } catch (const std::exception& e) {
        if (attempt > retries_ || !predicate_(e))
          throw;
        if (on_retry_)
          on_retry_(e, attempt);
        clock_->SleepFor(backoff_(attempt), stop);
        if (stop.stop_requested())
          throw host::OperationCanceledException();
      }
    }
  }

 private:
  int retries_;
  Backoff backoff_;
  Predicate predicate_;
  Handler on_retry_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace google
