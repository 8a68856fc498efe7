/*
 * Turns throttling settings into an immutable policy in bytes per second and tells which rate
 * applies now. Apply builds a new policy and swaps it into an atomic shared pointer;
 * BytesPerSecond loads that pointer once and, when the two rates differ, asks the replaceable
 * local clock which side of the work-hour window it is on. CreateHandler gives new clients the
 * stored timeout and marks them throttled.
 */
#include "host/network_throttling.h"

#include <atomic>
#include <ctime>

namespace host {
namespace {

constexpr int64_t kBytesPerMbps = 125000;

std::atomic<std::shared_ptr<const NetworkThrottling::Policy>> current_policy{
    std::make_shared<const NetworkThrottling::Policy>()};
std::atomic<int32_t> network_timeout_seconds{120};

NetworkThrottling::LocalMoment SystemLocalClock() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_wday, local.tm_hour * 60 + local.tm_min};
}

std::atomic<NetworkThrottling::LocalMoment (*)()> local_clock{&SystemLocalClock};

}  // namespace

void NetworkThrottling::Apply(const ThrottlingSettings& settings,
                              int32_t network_timeout_seconds_value) {
  // Throws before either store below, so bad settings leave the old policy and timeout in force.
  settings.Validate();
  auto policy = std::make_shared<Policy>();
  // Clears the default of 62 before the bits are set; days 1 and 3 give 2 + 8 = 10.
  policy->Days = 0;
  for (int32_t day : *settings.WorkDays)
    policy->Days |= 1 << day;
  // A disabled limit becomes 0, which means unlimited; 8 Mbps becomes 8 * 125000 = 1,000,000 bytes
  // per second.
  policy->WorkBytesPerSecond =
      settings.WorkHoursEnabled ? settings.WorkHoursMbps.MultiplyTruncate(kBytesPerMbps) : 0;
  policy->NonWorkBytesPerSecond =
      settings.NonWorkHoursEnabled ? settings.NonWorkHoursMbps.MultiplyTruncate(kBytesPerMbps) : 0;
  policy->StartMinutes = settings.WorkStartMinutes;
  policy->EndMinutes = settings.WorkEndMinutes;
  network_timeout_seconds.store(network_timeout_seconds_value);
  current_policy.store(std::move(policy));
}

std::shared_ptr<const NetworkThrottling::Policy> NetworkThrottling::CurrentPolicy() {
  return current_policy.load();
}

std::chrono::seconds NetworkThrottling::NetworkTimeout() {
  return std::chrono::seconds(network_timeout_seconds.load());
}

bool NetworkThrottling::IsWorkTime(const Policy& policy, LocalMoment moment) {
  auto is_work_day = [&](int32_t day) { return (policy.Days >> day & 1) != 0; };
  const int32_t m = moment.MinuteOfDay;
  const int32_t d = moment.DayOfWeek;
  // Equal start and end take the crossing path and give 24 hours from the start of each work day.
  // With 1320 to 360 and only Friday set, Saturday 02:00 is day 6, minute 120: (6 + 6) % 7 = 5 and
  // 120 < 360, so it counts.
  if (policy.StartMinutes < policy.EndMinutes) {
    return is_work_day(d) && m >= policy.StartMinutes && m < policy.EndMinutes;
  }
  // The window crosses midnight: its early hours belong to the day before.
  return (is_work_day(d) && m >= policy.StartMinutes) ||
         (is_work_day((d + 6) % 7) && m < policy.EndMinutes);
}

int64_t NetworkThrottling::BytesPerSecond() {
  auto policy = current_policy.load();
  // One rate all week needs no clock.
  if (policy->WorkBytesPerSecond == policy->NonWorkBytesPerSecond) {
    return policy->WorkBytesPerSecond;
  }
  return IsWorkTime(*policy, local_clock.load()()) ? policy->WorkBytesPerSecond
                                                   : policy->NonWorkBytesPerSecond;
}

void NetworkThrottling::SetLocalClock(LocalMoment (*clock)()) {
  local_clock.store(clock != nullptr ? clock : &SystemLocalClock);
}

BandwidthLimiter& NetworkThrottling::DownloadLimiter() {
  static BandwidthLimiter limiter;
  return limiter;
}

BandwidthLimiter& NetworkThrottling::UploadLimiter() {
  static BandwidthLimiter limiter;
  return limiter;
}

std::unique_ptr<HttpClient> NetworkThrottling::CreateHandler(
    const std::optional<WebProxy>& proxy, std::optional<std::chrono::seconds> timeout) {
  HttpClientOptions options;
  // A client with no proxy of its own would take the process default: a handler without a
  // proxy connects directly.
  options.proxy = proxy ? *proxy : WebProxy{};
  options.throttled = true;
  // Read once here, so a later Apply reaches only clients created afterwards.
  auto t = timeout.value_or(NetworkTimeout());
  options.connect_timeout = t;
  options.idle_timeout = t;
  return std::make_unique<HttpClient>(std::move(options));
}

}  // namespace host
