#pragma once
// The process-wide bandwidth policy and network timeout, and the throttled HTTP client that
// every Google service and the S3 and Azure providers use.
#include <chrono>
#include <memory>
#include <optional>

#include "host/bandwidth_limiter.h"
#include "host/http_client.h"
#include "host/throttling_settings.h"
#include "host/web_proxy.h"

namespace host {

class NetworkThrottling {
 public:
  // Validates the settings (their error passes on, nothing changes) and installs the policy
  // and the network timeout.
  static void Apply(const ThrottlingSettings& settings, int32_t network_timeout_seconds);
  static std::chrono::seconds NetworkTimeout();
  static BandwidthLimiter& DownloadLimiter();
  static BandwidthLimiter& UploadLimiter();
  // A throttled client through the proxy (none: direct); connect and idle timeouts are the
  // given timeout or the network timeout. The overall timeout is left to the caller.
  static std::unique_ptr<HttpClient> CreateHandler(
      const std::optional<WebProxy>& proxy,
      std::optional<std::chrono::seconds> timeout = std::nullopt);
};

}  // namespace host
