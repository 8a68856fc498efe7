/*
 * Runs every request through one loop in Send: get a token, write it into the Authorization
 * header, send, then return the answer or go round again after a 401 or a refused read. Call
 * serialises JSON for CallText, which uses Send and throws on a status outside 2xx, while Send
 * hands such a status back. The state of an attempt lives in Send's locals; the members are
 * assigned only in the constructor.
 */
#include "google/google_service.h"

#include <curl/curl.h>

#include <stdexcept>

#include "google/google_api_exception.h"
#include "google/quota_backoff.h"

namespace google {
namespace {

constexpr size_t kHeldBackBytes = 64 * 1024;

}  // namespace

GoogleService::GoogleService(std::shared_ptr<ServiceAccountCredential> credential,
                             std::shared_ptr<host::ProxyHttpClientFactory> factory,
                             GoogleServiceOptions options, std::shared_ptr<Clock> retry_clock)
    : credential_(std::move(credential)),
      endpoints_(GoogleEndpoints::Current()),
      options_(std::move(options)),
      retry_clock_(std::move(retry_clock)) {
  host::HttpClientOptions client_options;
  // The factory's client is made only for its options, which the lines below adjust for the client
  // kept here.
  if (factory)
    client_options = factory->CreateHttpClient()->Options();
  client_options.overall_timeout.reset();
  // A followed redirect would lead to an address TrustsForToken has not checked, so a 3xx comes
  // back as the answer.
  client_options.follow_redirects = false;
  client_options.decompress = true;
  client_ = std::make_unique<host::HttpClient>(std::move(client_options));
}

host::HttpResponse GoogleService::Send(host::HttpRequest request, const host::HttpBodySink& sink,
                                       std::stop_token stop, bool resendable) {
  if (!endpoints_->TrustsForToken(request.url)) {
    throw std::runtime_error("Refusing to send Google credentials to " +
                             (OriginOf(request.url).empty() ? std::string("an invalid address")
                                                            : OriginOf(request.url)) +
                             ": not a configured Google API address.");
  }
  request.headers.emplace_back("User-Agent", options_.application_name + " (gzip)");
  // The slot is remembered because each pass overwrites its value; appending instead would send
  // two Authorization headers.
  size_t auth_index = request.headers.size();
  request.headers.emplace_back("Authorization", "");
  // A streamed body cannot be sent twice, so only a replayable request renews on a 401 or
  // waits out a refusal.
  bool replayable = !request.body_source;
  bool resends = replayable && retry_clock_ && (resendable || request.method == "GET");
  std::optional<QuotaBackoff> backoff;
  int tries = 1;
  // Whether the answer is a refused read with tries left; the back-off has been waited then.
  auto waited_out = [&](const host::HttpResponse& response, std::string_view body) {
    // tries counts sends, starting at 1: the first refusal waits with 1 and leaves 2. A 401
    // renewal does not count.
    if (!resends || tries >= QuotaBackoff::kMaxTries || !IsRefusedRead(response, body))
      return false;
    if (!backoff)
      backoff.emplace(retry_clock_, stop);
    backoff->Wait(tries++, backoff->RetryAfter(response.Header("retry-after")));
    return true;
  };
  bool renewed = false;
  for (;;) {
    // Asked for on every pass, since the previous token may have been invalidated, or have expired
    // during a wait.
    std::string token = credential_->GetAccessToken(stop);
    request.headers[auth_index].second = "Bearer " + token;
    bool may_renew = !renewed && replayable;
    // With no sink the body stays in the response, and with no resend possible nothing needs
    // holding back.
    if (!sink || !(may_renew || resends)) {
      host::HttpResponse response = client_->Send(request, sink, stop);
      if (response.status == 401 && may_renew) {
        credential_->InvalidateToken(token);
        renewed = true;
        continue;
      }
      if (waited_out(response, response.body))
        continue;
      return response;
    }
    // The sink must never see the body of an answer that is then sent again: the first bytes
    // wait until the status is known. A refusal's body is small; one that outgrows the hold
    // has reached the sink and is returned as it is.
    std::string held;
    bool passed_on = false;
    host::HttpBodySink holding = [&](const char* data, size_t size) {
      // With 60 KiB held, a 10 KiB chunk would make 70, so the held bytes go to the sink first,
      // then the chunk; later chunks pass straight through.
      if (!passed_on && held.size() + size <= kHeldBackBytes) {
        held.append(data, size);
        return true;
      }
      if (!passed_on) {
        passed_on = true;
        if (!held.empty() && !sink(held.data(), held.size()))
          return false;
        // Emptying the buffer also keeps the delivery after the transfer from sending these bytes
        // twice.
        std::string().swap(held);
      }
      return sink(data, size);
    };
    host::HttpResponse response = client_->Send(request, holding, stop);
    if (!passed_on) {
      if (response.status == 401 && may_renew) {
        credential_->InvalidateToken(token);
        renewed = true;
        continue;
      }
      // The body went to the holding sink, so the refusal is judged from the held bytes.
      if (waited_out(response, held))
        continue;
    }
    // An answer that fitted the hold reaches the sink only here, after the transfer has ended, so
    // a refusal by the sink must be thrown by hand.
    if (!held.empty() && !sink(held.data(), held.size()))
      throw host::HttpException(CURLE_WRITE_ERROR, "The response body was refused by its receiver");
    return response;
  }
}

bool GoogleService::IsRefusedRead(const host::HttpResponse& response, std::string_view body) const {
  if (response.status < 400)
    return false;
  // The exception is built only for its classification and is not thrown.
  return GoogleApiException::FromResponse(options_.name, response.status, body).IsTransient();
}

std::string GoogleService::CallText(const std::string& method, const std::string& url,
                                    std::optional<std::string> body, std::stop_token stop) {
  host::HttpRequest request;
  request.method = method;
  request.url = url;
  if (body) {
    request.body = std::move(*body);
    request.headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
  }
  // resendable stays false, so after a refusal only a GET is repeated; a 401 renews for any
  // method.
  host::HttpResponse response = Send(std::move(request), {}, stop);
  if (response.status < 200 || response.status >= 300) {
    throw GoogleApiException::FromResponse(options_.name, response.status, response.body,
                                           response.Header("retry-after"));
  }
  return std::move(response.body);
}

nlohmann::json GoogleService::Call(const std::string& method, const std::string& url,
                                   const std::optional<nlohmann::json>& body,
                                   std::stop_token stop) {
  std::optional<std::string> text;
  // A JSON null still sends the text null; only an absent body sends nothing.
  if (body)
    text = body->dump();
  std::string answer = CallText(method, url, std::move(text), stop);
  // Parsing empty text would throw.
  if (answer.empty())
    return nullptr;
  return nlohmann::json::parse(answer);
}

}  // namespace google
