#pragma once
// The one outbound HTTP client of the process (libcurl underneath). A client is thread-safe and
// keeps a small pool of connections; share one per service rather than making one per request.
// Transport failures (DNS, connect, TLS, a refused proxy tunnel or SOCKS login, time-outs, a
// cancelled transfer) throw HttpException; any HTTP status, 4xx and 5xx included, is a normal
// HttpResponse, also when a proxy gives it to a forwarded plain-HTTP request. What the
// caller's sink or body source throws reaches the caller unchanged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/web_proxy.h"

namespace host {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // The body, unless body_source is set.
  std::string body;
  // Streams the body: fills up to `size` bytes and returns how many; 0 ends the body.
  std::function<size_t(char* buffer, size_t size)> body_source;
  // With body_source: the body's length when known; -1 sends it chunked.
  int64_t body_length = -1;
  // libcurl's Signature V4 provider string (for example "aws:amz:us-east-1:s3") with the
  // access and secret key; empty means unsigned.
  std::string aws_sigv4;
  std::string aws_access_key;
  std::string aws_secret_key;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // names in lower case, in arrival order
  std::string body;     // left empty when the caller streamed the body to a sink
  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> Header(std::string_view name) const;
};

// Receives the response body in pieces; returning false aborts the transfer (HttpException).
using HttpBodySink = std::function<bool(const char* data, size_t size)>;

class HttpException : public std::runtime_error {
 public:
  HttpException(int curl_code, const std::string& message)
      : std::runtime_error(message), curl_code_(curl_code) {}
  int CurlCode() const { return curl_code_; }
  bool IsTimeout() const;

 private:
  int curl_code_;
};

struct HttpClientOptions {
  // The client's own proxy; none means the process default proxy (ProxyHelper).
  std::optional<WebProxy> proxy;
  // Passes every header and body byte through the process-wide bandwidth limiters.
  bool throttled = false;
  std::chrono::seconds connect_timeout{0};  // 0: the process network timeout
  // A connection that stays silent longer than idle_timeout (waits for bandwidth excepted) ends
  // with HttpException "Network read timed out." or "Network write timed out." (IsTimeout,
  // the reason nested inside). 0: the process network timeout.
  std::chrono::seconds idle_timeout{0};
  // Whole-request limit; none is infinite.
  std::optional<std::chrono::milliseconds> overall_timeout = std::chrono::seconds(100);
  bool follow_redirects = true;
  // Sends Accept-Encoding for gzip, deflate and Brotli and decodes the answer.
  bool decompress = false;
  // Extra trusted certificates (PEM) besides the system store; empty: the system store only.
  std::string ca_file;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and waits for the whole answer. With a sink the body goes there as it
  // arrives. A stop request aborts the transfer with HttpException.
  HttpResponse Send(const HttpRequest& request, const HttpBodySink& sink = {},
                    std::stop_token stop = {});

  const HttpClientOptions& Options() const { return options_; }

  // Trusted certificates added to every client made afterwards (tests use a self-signed one).
  static void SetDefaultCaFile(std::string path);

 private:
  struct Pool;
  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace host
