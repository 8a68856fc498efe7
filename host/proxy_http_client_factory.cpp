/*
 * Builds HTTP clients from a fixed proxy and a throttled flag, taking the options either from
 * NetworkThrottling or from plain defaults, and turning redirects off in both cases.
 */
#include "host/proxy_http_client_factory.h"

#include "host/network_throttling.h"

namespace host {

std::shared_ptr<ProxyHttpClientFactory> ProxyHttpClientFactory::Create(
    std::optional<WebProxy> proxy, bool throttled) {
  return std::shared_ptr<ProxyHttpClientFactory>(
      new ProxyHttpClientFactory(std::move(proxy), throttled));
}

std::unique_ptr<HttpClient> ProxyHttpClientFactory::CreateHttpClient() const {
  HttpClientOptions options;
  if (throttled_) {
    // The throttling handler serves only as a source of options; they are copied out before the
    // temporary handler is destroyed, and the client is built from the copy.
    options = NetworkThrottling::CreateHandler(proxy_)->Options();
    options.overall_timeout.reset();
  } else {
    // A factory without a proxy connects directly, whatever the process default is.
    options.proxy = proxy_.value_or(WebProxy{});
  }
  options.follow_redirects = false;
  return std::make_unique<HttpClient>(std::move(options));
}

std::shared_ptr<ProxyHttpClientFactory> ProxyHttpClientFactory::WithoutThrottling() {
  if (!throttled_)
    return shared_from_this();
  return Create(proxy_, false);
}

}  // namespace host
