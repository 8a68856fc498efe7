#include "google/quota_backoff.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iomanip>
#include <random>
#include <sstream>

#include "host/operation_canceled_exception.h"

namespace google {
namespace {

constexpr int kJitterMs = 1000;
// The longest wait a Retry-After can ask; longer ones (and those past what a time point holds)
// are taken as this.
constexpr std::chrono::seconds kLongestRetryAfter = std::chrono::hours(24);

std::chrono::milliseconds Jitter() {
  thread_local std::mt19937 random{std::random_device{}()};
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, kJitterMs)(random));
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the form HTTP dates take.
std::optional<std::time_t> ParseHttpDate(const std::string& text) {
  std::tm parts{};
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> std::get_time(&parts, "%a, %d %b %Y %H:%M:%S");
  if (in.fail())
    return std::nullopt;
  return timegm(&parts);
}

}  // namespace

QuotaBackoff::QuotaBackoff(std::shared_ptr<Clock> clock, std::stop_token stop)
    : clock_(std::move(clock)), stop_(std::move(stop)) {}

bool QuotaBackoff::IsQuotaRefusal(const std::exception& error) {
  auto* api = dynamic_cast<const GoogleApiException*>(&error);
  return api != nullptr && IsQuotaRefusal(*api);
}

bool QuotaBackoff::IsQuotaRefusal(const GoogleApiException& error) {
  return error.IsQuotaRefusal();
}

std::optional<std::chrono::milliseconds> QuotaBackoff::RetryAfter(
    const std::optional<std::string>& value) {
  if (!value || value->empty())
    return std::nullopt;
  long long seconds = 0;
  const char* end = value->data() + value->size();
  auto [stop, ec] = std::from_chars(value->data(), end, seconds);
  if (ec == std::errc() && stop == end)
    return std::chrono::seconds(std::clamp<long long>(seconds, 0, kLongestRetryAfter.count()));
  if (ec == std::errc::result_out_of_range && stop == end)
    return value->front() == '-' ? std::chrono::seconds(0) : kLongestRetryAfter;
  auto at = ParseHttpDate(*value);
  if (!at)
    return std::nullopt;
  auto now = clock_->Now();
  std::time_t ahead = *at - std::chrono::system_clock::to_time_t(now);
  if (ahead > kLongestRetryAfter.count())
    return kLongestRetryAfter;
  if (ahead < 0)
    return std::chrono::milliseconds(0);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::from_time_t(*at) - now);
  return std::max(left, std::chrono::milliseconds(0));
}

std::chrono::milliseconds QuotaBackoff::Delay(int refusals, std::chrono::milliseconds jitter,
                                              std::optional<std::chrono::milliseconds> at_least) {
  // 1 s doubling: 2^6 s is the cap.
  std::chrono::milliseconds base = std::chrono::seconds(1LL << std::clamp(refusals - 1, 0, 6));
  std::chrono::milliseconds wait = base + jitter;
  return at_least && *at_least > wait ? *at_least : wait;
}

std::chrono::milliseconds QuotaBackoff::Wait(int refusals,
                                             std::optional<std::chrono::milliseconds> at_least) {
  std::chrono::milliseconds wait = Delay(refusals, Jitter(), at_least);
  if (stop_.stop_requested())
    throw host::OperationCanceledException();
  clock_->SleepFor(wait, stop_);
  if (stop_.stop_requested())
    throw host::OperationCanceledException();
  return wait;
}

}  // namespace google
