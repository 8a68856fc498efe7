#pragma once
// One API's service: the authorised HTTP client through which every request of a wrapper goes.
// It adds the bearer token (only for URLs that GoogleEndpoints trusts; others are refused),
// the application name and gzip, renews the token once when an answer is 401, and turns error
// answers into GoogleApiException. A sink sees only the answer that is returned, never the body
// of a refused attempt: the first 64 KiB wait until the status is known. The client has no
// whole-request time-out. Thread-safe; the credential and the factory are shared with the
// caller.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
  // factory: the throttled client factory of the wrapper; none: a plain client.
  GoogleService(std::shared_ptr<ServiceAccountCredential> credential,
                std::shared_ptr<host::ProxyHttpClientFactory> factory,
                GoogleServiceOptions options);

  const GoogleServiceOptions& Options() const { return options_; }
  const GoogleEndpoints& Endpoints() const { return *endpoints_; }
  ServiceAccountCredential& Credential() { return *credential_; }

  // Sends with the token. Any status comes back as it is; transport failures throw
  // host::HttpException; an untrusted URL throws std::runtime_error before anything is sent.
  host::HttpResponse Send(host::HttpRequest request, const host::HttpBodySink& sink = {},
                          std::stop_token stop = {});
  // A JSON call: a 2xx answer's parsed body (null for an empty one); any other status throws
  // GoogleApiException.
  nlohmann::json Call(const std::string& method, const std::string& url,
                      const std::optional<nlohmann::json>& body, std::stop_token stop);
  // The same with the body as text; returns the answer's text.
  std::string CallText(const std::string& method, const std::string& url,
                       std::optional<std::string> body, std::stop_token stop);

 private:
  std::shared_ptr<ServiceAccountCredential> credential_;
  std::shared_ptr<const GoogleEndpoints> endpoints_;
  GoogleServiceOptions options_;
  std::unique_ptr<host::HttpClient> client_;
};

}  // namespace google
