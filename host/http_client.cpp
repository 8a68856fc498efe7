#include "host/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "host/network_throttling.h"
#include "host/proxy_helper.h"

namespace host {
namespace {

std::once_flag curl_global_once;
std::mutex default_ca_mutex;
std::string default_ca_file;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Everything one transfer's callbacks need.
struct Transfer {
  const HttpRequest* request;
  const HttpBodySink* sink;
  HttpResponse* response;
  std::stop_token stop;
  bool throttled;
  size_t upload_offset = 0;
  bool sink_refused = false;
  bool cancelled = false;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();  // a new response after 1xx, a redirect or a proxy CONNECT
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response->headers.emplace_back(Lower(Trim(line.substr(0, colon))),
                                      Trim(line.substr(colon + 1)));
  }
  return size * count;
}

void Meter(Transfer* t, BandwidthLimiter& limiter, size_t bytes) {
  if (!t->throttled) return;
  size_t left = bytes;
  while (left > 0) {
    int64_t granted = limiter.AcquireAsync(static_cast<int64_t>(left), t->stop);
    if (granted <= 0) break;
    left -= std::min<size_t>(left, static_cast<size_t>(granted));
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 0;
  }
  Meter(t, NetworkThrottling::DownloadLimiter(), bytes);
  t->last_activity = std::chrono::steady_clock::now();
  if (*t->sink) {
    if (!(*t->sink)(data, bytes)) {
      t->sink_refused = true;
      return 0;
    }
  } else {
    t->response->body.append(data, bytes);
  }
  return bytes;
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t room = size * count;
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return CURL_READFUNC_ABORT;
  }
  size_t n;
  if (t->request->body_source) {
    n = t->request->body_source(buffer, room);
  } else {
    n = std::min(room, t->request->body.size() - t->upload_offset);
    std::copy_n(t->request->body.data() + t->upload_offset, n, buffer);
    t->upload_offset += n;
  }
  Meter(t, NetworkThrottling::UploadLimiter(), n);
  t->last_activity = std::chrono::steady_clock::now();
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

void ApplyProxy(CURL* curl, const std::optional<WebProxy>& own) {
  std::shared_ptr<const WebProxy> fallback;
  const WebProxy* proxy = own ? &*own : nullptr;
  if (proxy == nullptr) {
    fallback = ProxyHelper::DefaultProxy();
    proxy = fallback.get();
  }
  // An empty proxy string also keeps libcurl from taking proxies from the environment.
  if (proxy == nullptr || proxy->address.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    return;
  }
  std::string address = proxy->address;
  // libcurl names the SOCKS4a and SOCKS5 resolve-remotely schemes its own way.
  if (Lower(address).starts_with("socks5://")) address = "socks5h://" + address.substr(9);
  curl_easy_setopt(curl, CURLOPT_PROXY, address.c_str());
  if (proxy->credentials) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy->credentials->user_name.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy->credentials->password.c_str());
  }
}

}  // namespace

bool HttpException::IsTimeout() const { return curl_code_ == CURLE_OPERATION_TIMEDOUT; }

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  std::string key = Lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return std::nullopt;
}

struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  ~Pool() {
    for (CURL* c : idle) curl_easy_cleanup(c);
  }
  CURL* Take() {
    std::lock_guard lock(mutex);
    if (idle.empty()) return curl_easy_init();
    CURL* c = idle.back();
    idle.pop_back();
    return c;
  }
  void Give(CURL* c) {
    std::lock_guard lock(mutex);
    if (idle.size() < 8) {
      idle.push_back(c);
    } else {
      curl_easy_cleanup(c);
    }
  }
};

void HttpClient::SetDefaultCaFile(std::string path) {
  std::lock_guard lock(default_ca_mutex);
  default_ca_file = std::move(path);
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  std::call_once(curl_global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (options_.ca_file.empty()) {
    std::lock_guard lock(default_ca_mutex);
    options_.ca_file = default_ca_file;
  }
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::Send(const HttpRequest& request, const HttpBodySink& sink,
                              std::stop_token stop) {
  CURL* curl = pool_->Take();
  if (curl == nullptr) throw HttpException(CURLE_FAILED_INIT, "Cannot create an HTTP connection");
  curl_easy_reset(curl);

  HttpResponse response;
  Transfer transfer{&request, &sink, &response, stop, options_.throttled};
  char error[CURL_ERROR_SIZE] = {0};

  auto network_timeout = NetworkThrottling::NetworkTimeout();
  auto connect = options_.connect_timeout.count() > 0 ? options_.connect_timeout : network_timeout;
  auto idle = options_.idle_timeout.count() > 0 ? options_.idle_timeout : network_timeout;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count() * 1000));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   options_.overall_timeout ? static_cast<long>(options_.overall_timeout->count())
                                            : 0L);
  if (options_.throttled) {
    // The idle watchdog: a connection that moves no byte for the idle time is ended.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idle.count()));
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  if (options_.decompress) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
  ApplyProxy(curl, options_.proxy);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  bool has_body = request.body_source || !request.body.empty() || request.method == "POST" ||
                  request.method == "PUT" || request.method == "PATCH";
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    int64_t length =
        request.body_source ? request.body_length : static_cast<int64_t>(request.body.size());
    if (length >= 0) curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t{length});
  }
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  curl_slist* headers = nullptr;
  bool has_expect = false;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
    has_expect = has_expect || Lower(name) == "expect";
    has_content_type = has_content_type || Lower(name) == "content-type";
  }
  // A 100-continue round trip per upload costs more than it saves here.
  if (has_body && !has_expect) headers = curl_slist_append(headers, "Expect:");
  if (has_body && !has_content_type) headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  if (!request.aws_sigv4.empty()) {
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, request.aws_sigv4.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.aws_access_key.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.aws_secret_key.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (code != CURLE_OK) {
    // A failed connection may be half-used: never hand it out again.
    curl_easy_cleanup(curl);
    std::string message;
    if (transfer.cancelled) {
      message = "The request was cancelled";
    } else if (transfer.sink_refused) {
      message = "The response body was refused by its receiver";
    } else {
      message = error[0] != 0 ? error : curl_easy_strerror(code);
    }
    throw HttpException(code, message);
  }
  pool_->Give(curl);
  return response;
}

}  // namespace host
