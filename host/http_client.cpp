/*
 * Runs blocking HTTP requests over a pool of libcurl handles. Send sets up a handle, and
 * curl_easy_perform then calls the callbacks below on the same thread; they share one Transfer on
 * Send's stack. Response headers and body arrive through OnHeader and OnBody, and the request body
 * leaves through OnUpload. A callback that has to stop notes the reason in Transfer or the meter
 * and returns an abort value, which Send turns into an exception once libcurl has returned. Only a
 * handle whose transfer succeeded goes back to the pool.
 */
#include "host/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>

#include "host/network_throttling.h"
#include "host/operation_canceled_exception.h"
#include "host/proxy_helper.h"
#include "host/traffic_limiter_stream.h"

namespace host {
namespace {

// Bytes a connection takes in per socket call: libcurl's 16 KiB took a call and a poll per
// 16 KiB of a blob. Each pooled connection keeps its buffer.
constexpr long kReceiveBuffer = 256 << 10;

std::once_flag curl_global_once;
// Guards default_ca_file. A client that names no CA file copies the path when it is constructed,
// so a later SetDefaultCaFile does not reach existing clients.
std::mutex default_ca_mutex;
std::string default_ca_file;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string TrimSpace(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return std::string(text.substr(begin, end - begin));
}

// Everything one transfer's callbacks need.
struct Transfer {
  // These point at Send's arguments and locals, so a Transfer must not outlive that call.
  const HttpRequest* request = nullptr;
  const HttpBodySink* sink = nullptr;
  HttpResponse* response = nullptr;
  std::stop_token stop;
  // Watches for silence; throttled clients also meter the bytes through it.
  TrafficLimiterStream* meter = nullptr;
  bool sends_body = false;
  int64_t upload_length = -1;  // -1: until the source ends
  int64_t uploaded = 0;
  size_t upload_offset = 0;
  bool sink_refused = false;
  bool cancelled = false;
  // What the caller's sink or body source threw; it must not cross libcurl.
  std::exception_ptr callback_error;
};

// Runs a metering step inside a libcurl callback, where no exception may pass: a cancelled
// wait ends the transfer through the callback's abort value.
template <typename Step>
bool Metered(Transfer* t, Step step) {
  try {
    step();
    return true;
  } catch (const OperationCanceledException&) {
    t->cancelled = true;
    return false;
  }
}

// libcurl passes one complete header line per call and takes a return other than its size as an
// error. "Content-Type: text/html" is stored as "content-type" and "text/html"; the blank line
// ending the headers has no colon and is skipped.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (!Metered(t, [&] { t->meter->Read(bytes); }))
    return 0;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();  // a new response after 1xx or a redirect
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response->headers.emplace_back(Lower(TrimSpace(line.substr(0, colon))),
                                      TrimSpace(line.substr(colon + 1)));
  }
  return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 0;
  }
  if (!Metered(t, [&] { t->meter->Read(bytes); }))
    return 0;
  // With a sink the bytes go only there and response.body stays empty. Returning 0 for a non-empty
  // block makes libcurl fail the transfer.
  if (*t->sink) {
    try {
      if (!(*t->sink)(data, bytes)) {
        t->sink_refused = true;
        return 0;
      }
    } catch (...) {
      t->callback_error = std::current_exception();
      return 0;
    }
  } else {
    t->response->body.append(data, bytes);
  }
  return bytes;
}

// Throws what the caller's body source throws.
size_t FillUpload(Transfer* t, char* buffer, size_t room) {
  if (t->request->body_source)
    return t->request->body_source(buffer, room);
  // Once the body is used up n is 0, which libcurl takes as the end of the upload; a body source
  // ends the same way.
  size_t n = std::min(room, t->request->body.size() - t->upload_offset);
  std::copy_n(t->request->body.data() + t->upload_offset, n, buffer);
  t->upload_offset += n;
  return n;
}

bool Filled(Transfer* t, char* buffer, size_t room, size_t& n) {
  try {
    n = FillUpload(t, buffer, room);
    return true;
  } catch (...) {
    t->callback_error = std::current_exception();
    return false;
  }
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t room = size * count;
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return CURL_READFUNC_ABORT;
  }
  // Bandwidth first, then only as many bytes as were granted.
  size_t granted = 0;
  size_t n;
  if (!Metered(t, [&] { granted = t->meter->AcquireWrite(room); }))
    return CURL_READFUNC_ABORT;
  if (!Filled(t, buffer, granted, n))
    return CURL_READFUNC_ABORT;
  t->meter->Wrote(granted, n);
  t->uploaded += static_cast<int64_t>(n);
  // An upload of known length is over at its last byte, when libcurl need not ask again. An
  // unknown length, -1, never equals the count, so that upload ends on an empty read.
  if (n == 0 || t->uploaded == t->upload_length)
    t->meter->EndWrites();
  return n;
}

// Runs when the connection is ready and before the request is sent, so name lookup, connecting and
// the TLS handshake come before Open.
int OnConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->meter->Open(t->sends_body);
  return CURL_PREREQFUNC_OK;
}

// A nonzero return aborts the transfer. A stop request is noticed here even while no data moves;
// an idle timeout sets no flag in Transfer, because Send asks the meter about it.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  // libcurl calls this at least once a second while a transfer is silent: the idle watchdog.
  if (t->meter->Tick())
    return 1;
  return 0;
}

// The inner throw exists to be caught at once: std::throw_with_nested attaches the exception being
// handled. The timeout code is given by hand, since libcurl only saw a callback abort and
// IsTimeout looks at the code.
[[noreturn]] void ThrowIdleTimeout(bool writing) {
  try {
    throw std::runtime_error(writing ? "No data sent within the network timeout."
                                     : "No data received within the network timeout.");
  } catch (...) {
    std::throw_with_nested(
        HttpException(CURLE_OPERATION_TIMEDOUT,
                      writing ? "Network write timed out." : "Network read timed out."));
  }
}

void ApplyProxy(CURL* curl, const std::optional<WebProxy>& own) {
  std::shared_ptr<const WebProxy> fallback;
  // The client's own proxy wins, even one with an empty address, which means a direct connection.
  // Otherwise the default applies, and fallback keeps that object alive while it is read here.
  const WebProxy* proxy = own ? &*own : nullptr;
  if (proxy == nullptr) {
    fallback = ProxyHelper::DefaultProxy();
    proxy = fallback.get();
  }
  // Proxies named by the environment (http_proxy, no_proxy and the like) are never used.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (proxy == nullptr || proxy->address.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    return;
  }
  std::string address = proxy->address;
  std::string lower = Lower(address);
  // SOCKS5 lets the proxy resolve the target's name, as SOCKS4a does; libcurl calls that
  // scheme socks5h.
  if (lower.starts_with("socks5://"))
    address = "socks5h://" + address.substr(9);
  curl_easy_setopt(curl, CURLOPT_PROXY, address.c_str());
  // Without a port libcurl would take 1080 for every kind; HTTP proxies default to their
  // scheme's port.
  if (lower.starts_with("http://"))
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, 80L);
  if (lower.starts_with("https://"))
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, 443L);
  if (proxy->credentials) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy->credentials->user_name.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy->credentials->password.c_str());
  }
}

}  // namespace

// Holds for libcurl's connect and overall limits as well as for ThrowIdleTimeout, which uses the
// same code.
bool HttpException::IsTimeout() const {
  return curl_code_ == CURLE_OPERATION_TIMEDOUT;
}

// OnHeader stores names in lower case, so lowering the key makes the match ignore case. Of
// repeated headers the first is returned.
std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  std::string key = Lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key)
      return v;
  }
  return std::nullopt;
}

// Idle handles, kept with their open connections. A handle in use belongs to the Send that took
// it, because libcurl allows an easy handle in one thread at a time; the lock covers only the
// list.
struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  ~Pool() {
    for (CURL* c : idle)
      curl_easy_cleanup(c);
  }
  CURL* Take() {
    std::lock_guard lock(mutex);
    if (idle.empty())
      return curl_easy_init();
    CURL* c = idle.back();
    idle.pop_back();
    return c;
  }
  void Give(CURL* c) {
    std::lock_guard lock(mutex);
    // Limits the idle handles, not those in use: a ninth one returned is closed together with its
    // connections.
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
  // libcurl's global setup has to finish before a handle is created; call_once makes clients
  // constructed at the same time wait for it.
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
  if (curl == nullptr)
    throw HttpException(CURLE_FAILED_INIT, "Cannot create an HTTP connection");
  // A pooled handle still carries the previous request's options, some pointing at that call's
  // locals. The reset drops them but keeps open connections and the DNS and TLS session caches.
  curl_easy_reset(curl);

  HttpResponse response;
  Transfer transfer;
  transfer.request = &request;
  transfer.sink = &sink;
  transfer.response = &response;
  transfer.stop = stop;
  char error[CURL_ERROR_SIZE] = {0};

  auto network_timeout = NetworkThrottling::NetworkTimeout();
  // A timeout of zero in the options stands for the network timeout, which is asked for at each
  // Send.
  auto connect = options_.connect_timeout.count() > 0 ? options_.connect_timeout : network_timeout;
  auto idle = options_.idle_timeout.count() > 0 ? options_.idle_timeout : network_timeout;
  // Unthrottled clients share the idle watchdog: without it a silent peer holds the request
  // until the overall limit, which most clients do not have.
  TrafficLimiterStream meter(options_.throttled ? &NetworkThrottling::DownloadLimiter() : nullptr,
                             options_.throttled ? &NetworkThrottling::UploadLimiter() : nullptr,
                             stop, std::chrono::nanoseconds(idle));
  transfer.meter = &meter;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count() * 1000));
  curl_easy_setopt(
      curl, CURLOPT_TIMEOUT_MS,
      options_.overall_timeout ? static_cast<long>(options_.overall_timeout->count()) : 0L);
  // The proxy's answer to CONNECT is neither the response's headers nor metered traffic.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // The empty string offers every encoding this libcurl supports and has it decode the answer, so
  // the meter and the sink in OnBody get decoded bytes.
  if (options_.decompress)
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (!options_.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, options_.ca_file.c_str());
  }
  ApplyProxy(curl, options_.proxy);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);

  // POST, PUT and PATCH take the upload path even with an empty body, so that a length of 0 is
  // announced. HEAD is tested first and sends none; NOBODY also keeps libcurl from waiting for a
  // response body.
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
    if (length >= 0)
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t{length});
    // An unknown length counts as sending a body; only a known length of 0 does not.
    transfer.sends_body = length != 0;
    transfer.upload_length = length;
  }
  // Replaces only the method word; UPLOAD and NOBODY above decide how the transfer behaves.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  curl_slist* headers = nullptr;
  bool has_expect = false;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    // The text is copied into the list, so the temporary may go, but libcurl does not copy the
    // list itself: it must live until curl_easy_perform returns.
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
    has_expect = has_expect || Lower(name) == "expect";
    has_content_type = has_content_type || Lower(name) == "content-type";
  }
  // A 100-continue round trip per upload costs more than it saves here.
  if (has_body && !has_expect)
    headers = curl_slist_append(headers, "Expect:");
  // Nothing after the colon tells libcurl to leave the header out, as with Expect above, so a
  // content type is sent only when the caller names one.
  if (has_body && !has_content_type)
    headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  // libcurl computes the signature itself and takes the two keys from the user name and password
  // options.
  if (!request.aws_sigv4.empty()) {
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, request.aws_sigv4.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.aws_access_key.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.aws_secret_key.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  // Read before the failure path frees the handle. An error status such as 404 is no failure here:
  // it still gives CURLE_OK and is returned as a normal response.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  meter.Close();
  if (code != CURLE_OK) {
    // A failed connection may be half-used: never hand it out again.
    curl_easy_cleanup(curl);
    // Callback aborts reach this point as general libcurl codes, so the recorded causes are asked
    // first. The caller's own exception passes on unchanged, and an idle timeout counts only when
    // the transfer was not cancelled.
    if (transfer.callback_error)
      std::rethrow_exception(transfer.callback_error);
    if (meter.TimedOut() && !transfer.cancelled)
      ThrowIdleTimeout(meter.TimedOutWriting());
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
