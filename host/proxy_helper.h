#pragma once
// Turns the proxy setting text (a URL) into a WebProxy and holds the process default proxy.
// All members may be called from any thread; the default is replaced by one atomic store.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "host/http_client.h"
#include "host/web_proxy.h"

namespace host {

// The setting names no usable proxy; its message is the one an administrator sees.
class ProxyFormatException : public std::invalid_argument {
 public:
  ProxyFormatException();
};

class ProxyHelper {
 public:
  // None for an absent, empty or blank text; throws ProxyFormatException for a bad one.
  static std::optional<WebProxy> CreateWebProxy(std::string_view text);
  static bool IsSupportedScheme(std::string_view scheme);
  // A plain client (redirects followed) through the proxy the text names, if any.
  static std::unique_ptr<HttpClient> CreateHttpClientHandler(std::string_view text);
  // Installs and returns the new default; a bad text throws and keeps the old default.
  static std::shared_ptr<const WebProxy> ConfigureDefaultProxy(std::string_view text);
  // The proxy of clients that have none of their own; an empty address means direct.
  static std::shared_ptr<const WebProxy> DefaultProxy();
};

}  // namespace host
