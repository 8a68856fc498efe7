#pragma once
// The back-off of calls that Google refuses for quota (GoogleApiException::IsQuotaRefusal) and,
// for reads, of server errors. An item gets at most kMaxTries sends in all;
// before the send that follows its n-th refusal the caller waits 2^(n-1) s (capped at 64 s)
// plus a jitter of up to 1 s, and never less than the refusal's Retry-After. Waits go on the
// given clock; a stop request ends one with host::OperationCanceledException.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "google/clock.h"
#include "google/google_api_exception.h"

namespace google {

class QuotaBackoff {
 public:
  // The first send and five more; resends of items in doubt (landed_lookup.h) count too.
  static constexpr int kMaxTries = 6;

  QuotaBackoff(std::shared_ptr<Clock> clock, std::stop_token stop);

  // GoogleApiException::IsQuotaRefusal; false for any other failure.
  static bool IsQuotaRefusal(const std::exception& error);
  static bool IsQuotaRefusal(const GoogleApiException& error);

  // The least wait a Retry-After value asks: delta-seconds, or an HTTP date measured from the
  // clock's now, a day at the most; none when absent or unreadable.
  std::optional<std::chrono::milliseconds> RetryAfter(const std::optional<std::string>& value);
  // The wait after the n-th refusal (n from 1), without waiting.
  static std::chrono::milliseconds Delay(int refusals, std::chrono::milliseconds jitter,
                                         std::optional<std::chrono::milliseconds> at_least);
  // Waits the delay after the n-th refusal with a fresh jitter; returns the wait.
  std::chrono::milliseconds Wait(int refusals, std::optional<std::chrono::milliseconds> at_least);

 private:
  std::shared_ptr<Clock> clock_;
  std::stop_token stop_;
};

}  // namespace google
