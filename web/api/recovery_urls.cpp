/*
 * Judges configured URLs with libcurl's own parser rather than by text matching. ParseCheckedUrl
 * reduces a URL to its lower-cased scheme and host and a flag for extra parts, and the two public
 * functions apply their own rules to that result.
 */
#include "web/api/recovery_urls.h"

#include <curl/curl.h>

#include <memory>

#include "host/ascii_text.h"

namespace web {
namespace {

struct CheckedUrlParts {
  std::string scheme;
  std::string host;
  bool extras = false;  // user, query or fragment present
};

// A part the URL lacks makes curl return an error and so gives none. curl allocates the text,
// which is copied before it is freed.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
    return std::nullopt;
  std::string value = text ? text : "";
  curl_free(text);
  return value;
}

std::optional<CheckedUrlParts> ParseCheckedUrl(const std::string& text) {
  // No default scheme is requested, so "example.com" alone fails to parse. The flag lets schemes
  // unknown to curl through; the callers decide which they accept.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || text.empty() ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  std::optional<std::string> scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  std::optional<std::string> host_name = UrlPart(url.get(), CURLUPART_HOST);
  if (!scheme || !host_name || host_name->empty())
    return std::nullopt;
  CheckedUrlParts parts{host::LowerAscii(*scheme), host::LowerAscii(*host_name)};
  parts.extras = UrlPart(url.get(), CURLUPART_USER) || UrlPart(url.get(), CURLUPART_QUERY) ||
                 UrlPart(url.get(), CURLUPART_FRAGMENT);
  return parts;
}

}  // namespace

std::optional<std::string> ResetLinkBase(const std::string& console_url) {
  std::optional<CheckedUrlParts> parts = ParseCheckedUrl(console_url);
  if (!parts || parts->extras || (parts->scheme != "http" && parts->scheme != "https"))
    return std::nullopt;
  std::string base = console_url;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

bool IsRecoveryServiceUrl(const std::string& url) {
  std::optional<CheckedUrlParts> parts = ParseCheckedUrl(url);
  if (!parts)
    return false;
  // The match is on the whole host, so "localhost.example.com" does not count as local.
  bool local = parts->host == "localhost" || parts->host == "127.0.0.1";
  return parts->scheme == "https" || (parts->scheme == "http" && local);
}

}  // namespace web
