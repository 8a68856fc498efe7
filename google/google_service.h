#pragma once
// One API's service: the authorised HTTP client through which every request of a wrapper goes.
// It adds the bearer token (only for URLs that GoogleEndpoints trusts; others are refused),
// the application name and gzip, renews the token once when an answer is 401, and turns error
// answers into GoogleApiException. With a retry clock, a read (a GET, or a request the caller
// marks resendable) that Google refuses for quota or answers with a 5xx is sent again after the
// back-off of quota_backoff.h, within its tries; the last answer is returned as it is, and a
// spent daily quota is never sent again. A sink sees only the answer that is returned, never the
// body of a refused attempt: the first 64 KiB wait until the status is known. The client has
// no whole-request time-out. Thread-safe; the credential, the factory and the clock are shared
// with the caller.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "google/clock.h"
#include "google/google_endpoints.h"
#include "google/service_account_credential.h"
#include "google/url_encode.h"
#include "host/http_client.h"
#include "host/proxy_http_client_factory.h"

namespace google {

struct GoogleServiceOptions {
  std::string name;              // the API's name in error messages: "drive", "gmail", ...
  std::string application_name;  // sent as the User-Agent
  std::string base_url;          // "<root>drive/v3/"
  std::string upload_url;        // "<root>upload/drive/v3/", empty when the API has none
  std::string batch_url;         // "<batch root>batch/drive/v3", empty when the API has none
};

class GoogleService {
 public:
  // factory: the throttled client factory of the wrapper; none: a plain client. retry_clock:
  // the clock of the waits between sends of a refused read; none: every request goes once.
  GoogleService(std::shared_ptr<ServiceAccountCredential> credential,
                std::shared_ptr<host::ProxyHttpClientFactory> factory, GoogleServiceOptions options,
                std::shared_ptr<Clock> retry_clock = nullptr);

  const GoogleServiceOptions& Options() const { return options_; }
  const GoogleEndpoints& Endpoints() const { return *endpoints_; }
  ServiceAccountCredential& Credential() { return *credential_; }

  // The clock of the resends; none when every request goes once.
  const std::shared_ptr<Clock>& RetryClock() const { return retry_clock_; }

  // Sends with the token. The final status comes back as it is; transport failures throw
  // host::HttpException; an untrusted URL throws std::runtime_error before anything is sent; a
  // stop request during a wait throws host::OperationCanceledException. resendable: a request
  // other than a GET that may be sent again as it is (a batch of reads).
  host::HttpResponse Send(host::HttpRequest request, const host::HttpBodySink& sink = {},
                          std::stop_token stop = {}, bool resendable = false);
  // A JSON call: a 2xx answer's parsed body (null for an empty one); any other status throws
  // GoogleApiException.
  nlohmann::json Call(const std::string& method, const std::string& url,
                      const std::optional<nlohmann::json>& body, std::stop_token stop);
  // The same with the body as text; returns the answer's text.
  std::string CallText(const std::string& method, const std::string& url,
                       std::optional<std::string> body, std::stop_token stop);

 private:
  // A refusal of a read that the back-off waits out: quota or a server error.
  bool IsRefusedRead(const host::HttpResponse& response, std::string_view body) const;

  std::shared_ptr<ServiceAccountCredential> credential_;
  std::shared_ptr<const GoogleEndpoints> endpoints_;
  GoogleServiceOptions options_;
  std::shared_ptr<Clock> retry_clock_;
  std::unique_ptr<host::HttpClient> client_;
};

}  // namespace google
