#pragma once
// The process-wide bandwidth policy and network timeout, the two bandwidth buckets (one per
// direction, shared by every throttled connection) and the throttled HTTP client that every
// Google service and the S3 and Azure providers use. All members may be called from any
// thread; Apply replaces the policy whole, so a reader sees the old one or the new one.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/bandwidth_limiter.h"
#include "host/http_client.h"
#include "host/throttling_settings.h"
#include "host/web_proxy.h"

namespace host {

class NetworkThrottling {
 public:
  struct Policy {
    int64_t WorkBytesPerSecond = 0;     // inside the work-hour window; 0 is unlimited
    int64_t NonWorkBytesPerSecond = 0;  // outside it; 0 is unlimited
    int32_t Days = 62;                  // bit n: day n is a work day (Sunday 0 ... Saturday 6)
    int32_t StartMinutes = 540;         // first minute of the window after midnight
    int32_t EndMinutes = 1020;          // end of the window (exclusive); below Start: next day
  };
  // A reading of the local wall clock.
  struct LocalMoment {
    int32_t DayOfWeek = 0;  // Sunday 0 ... Saturday 6
    int32_t MinuteOfDay = 0;
  };

  // Validates the settings (their error passes on, nothing changes) and installs the policy
  // and the network timeout.
  static void Apply(const ThrottlingSettings& settings, int32_t network_timeout_seconds);
  static std::shared_ptr<const Policy> CurrentPolicy();
  static std::chrono::seconds NetworkTimeout();
  // The rate in force now, bytes per second; 0 is unlimited.
  static int64_t BytesPerSecond();
  // Whether the moment lies in the policy's work-hour window (which may cross midnight).
  static bool IsWorkTime(const Policy& policy, LocalMoment moment);
  // Replaces the local wall clock that BytesPerSecond reads; nullptr restores the system's.
  static void SetLocalClock(LocalMoment (*clock)());

  static BandwidthLimiter& DownloadLimiter();
  static BandwidthLimiter& UploadLimiter();
  // A throttled client through the proxy (none: direct); connect and idle timeouts are the
  // given timeout or the network timeout read now. The overall timeout is left to the caller.
  static std::unique_ptr<HttpClient> CreateHandler(
      const std::optional<WebProxy>& proxy,
      std::optional<std::chrono::seconds> timeout = std::nullopt);
};

}  // namespace host
