#pragma once
// Makes the HTTP clients of the Google services and the Cloud Storage provider: one proxy and
// a throttled flag, fixed at construction. Immutable and shared freely.
#include <memory>
#include <optional>

#include "host/http_client.h"
#include "host/web_proxy.h"

namespace host {

class ProxyHttpClientFactory : public std::enable_shared_from_this<ProxyHttpClientFactory> {
 public:
  static std::shared_ptr<ProxyHttpClientFactory> Create(std::optional<WebProxy> proxy,
                                                         bool throttled);
  // Throttled: connect and idle timeouts are the network timeout and the overall timeout is
  // infinite. Unthrottled: a plain client. Neither follows redirects nor decompresses.
  std::unique_ptr<HttpClient> CreateHttpClient() const;
  // This factory when it is not throttled, else a new one with the same proxy.
  std::shared_ptr<ProxyHttpClientFactory> WithoutThrottling();
  const std::optional<WebProxy>& Proxy() const { return proxy_; }
  bool Throttled() const { return throttled_; }

 private:
  ProxyHttpClientFactory(std::optional<WebProxy> proxy, bool throttled)
      : proxy_(std::move(proxy)), throttled_(throttled) {}
  const std::optional<WebProxy> proxy_;
  const bool throttled_;
};

}  // namespace host
