/*
 * Parses a proxy setting with libcurl's URL functions, reduces it to scheme, host and port plus
 * optional credentials, and keeps the process default behind an atomic shared pointer.
 * CreateWebProxy does all the checking; making a client and replacing the default both go through
 * it first, so a bad text throws before either happens. A reader of the default gets a shared
 * snapshot that stays valid after a later replacement.
 */
#include "host/proxy_helper.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

namespace host {
namespace {

// Starts as an empty WebProxy and is only ever replaced by another object, so a loaded pointer is
// never null.
std::atomic<std::shared_ptr<const WebProxy>> default_proxy{std::make_shared<const WebProxy>()};

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string PercentDecode(const char* text) {
  int length = 0;
  // An input length of 0 makes libcurl measure the text itself. The returned length bounds the
  // copy, so a decoded %00 stays inside the string instead of ending it.
  char* decoded = curl_easy_unescape(nullptr, text, 0, &length);
  std::string out(decoded, static_cast<size_t>(length));
  curl_free(decoded);
  return out;
}

// Owns one CURLU handle and reads its parts.
class ParsedUrl {
 public:
  explicit ParsedUrl(std::string_view text) : url_(curl_url()) {
    std::string copy(text);
    // The flag lets libcurl parse schemes it has no support for, which leaves the choice of
    // schemes to IsSupportedScheme.
    ok_ = curl_url_set(url_, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  ~ParsedUrl() { curl_url_cleanup(url_); }
  bool Ok() const { return ok_; }
  std::optional<std::string> Part(CURLUPart part) const {
    char* value = nullptr;
    // A part the URL does not contain is reported as an error and becomes nullopt. With no flags,
    // a missing port is not filled in with the scheme's default, and user and password stay
    // percent-encoded.
    if (curl_url_get(url_, part, &value, 0) != CURLUE_OK || value == nullptr)
      return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }

 private:
  CURLU* url_;
  bool ok_ = false;
};

}  // namespace

ProxyFormatException::ProxyFormatException()
    : std::invalid_argument(
          "Proxy must be an HTTP, HTTPS, SOCKS4, SOCKS4A, or SOCKS5 URL without a path, query, "
          "or fragment.") {}

bool ProxyHelper::IsSupportedScheme(std::string_view scheme) {
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "http" || lower == "https" || lower == "socks4" || lower == "socks4a" ||
         lower == "socks5";
}

std::optional<WebProxy> ProxyHelper::CreateWebProxy(std::string_view text) {
  if (IsBlank(text))
    return std::nullopt;
  // Blanks around a pasted URL are not part of it.
  while (std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  // Both trimming loops end at a non-blank character, because the all-blank text has already
  // returned above.
  while (std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // Only absolute URLs with an explicit scheme: libcurl would otherwise guess one.
  if (text.find("://") == std::string_view::npos)
    throw ProxyFormatException();
  ParsedUrl url(text);
  if (!url.Ok())
    throw ProxyFormatException();
  auto scheme = url.Part(CURLUPART_SCHEME);
  auto host = url.Part(CURLUPART_HOST);
  auto path = url.Part(CURLUPART_PATH);
  // libcurl reports "/" as the path of a URL that has none, so "/" must pass while "/x" is
  // refused.
  if (!scheme || !IsSupportedScheme(*scheme) || !host || IsBlank(*host) ||
      (path && !path->empty() && *path != "/") || url.Part(CURLUPART_QUERY) ||
      url.Part(CURLUPART_FRAGMENT)) {
    throw ProxyFormatException();
  }
  WebProxy proxy;
  std::string lower_scheme = *scheme;
  std::transform(lower_scheme.begin(), lower_scheme.end(), lower_scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  proxy.address = lower_scheme + "://" + *host;
  if (auto port = url.Part(CURLUPART_PORT))
    proxy.address += ":" + *port;
  proxy.address += "/";
  auto user = url.Part(CURLUPART_USER);
  if (user) {
    auto password = url.Part(CURLUPART_PASSWORD);
    proxy.credentials = NetworkCredential{PercentDecode(user->c_str()),
                                          password ? PercentDecode(password->c_str()) : "", ""};
  }
  return proxy;
}

std::unique_ptr<HttpClient> ProxyHelper::CreateHttpClientHandler(std::string_view text) {
  HttpClientOptions options;
  // No proxy in the text means a direct connection, not the process default.
  options.proxy = CreateWebProxy(text).value_or(WebProxy{});
  return std::make_unique<HttpClient>(std::move(options));
}

std::shared_ptr<const WebProxy> ProxyHelper::ConfigureDefaultProxy(std::string_view text) {
  auto proxy = CreateWebProxy(text);
  auto next = std::make_shared<const WebProxy>(proxy ? *proxy : WebProxy{});
  default_proxy.store(next);
  return next;
}

std::shared_ptr<const WebProxy> ProxyHelper::DefaultProxy() {
  return default_proxy.load();
}

}  // namespace host
