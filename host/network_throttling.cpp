#include "host/network_throttling.h"

#include <atomic>

namespace host {
namespace {

std::atomic<int> network_timeout_seconds{120};

void network_timeout_seconds_store(int seconds) { network_timeout_seconds = seconds; }

}  // namespace

void NetworkThrottling::Apply(const ThrottlingSettings& settings, int32_t network_timeout_seconds) {
  settings.Validate();
  network_timeout_seconds_store(network_timeout_seconds);
}

std::chrono::seconds NetworkThrottling::NetworkTimeout() {
  return std::chrono::seconds(network_timeout_seconds.load());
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
  options.proxy = proxy ? *proxy : WebProxy{};
  options.throttled = true;
  auto t = timeout.value_or(NetworkTimeout());
  options.connect_timeout = t;
  options.idle_timeout = t;
  return std::make_unique<HttpClient>(std::move(options));
}

}  // namespace host
