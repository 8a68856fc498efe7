#pragma once
// A service account's OAuth credential: signs JWT-bearer assertions with the account's RSA key
// and exchanges them at the token endpoint for access tokens, acting as the impersonated user
// when one is set. Tokens are cached and renewed five minutes before they expire; one renewal
// runs at a time and concurrent callers wait for it. Thread-safe. Made by
// ServiceAccountCredentialFactory::Create, which checks the key file.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "google/clock.h"
#include "host/http_client.h"
#include "host/proxy_http_client_factory.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace google {

struct ServiceAccountCredentialSettings {
  std::string token_server_url;
  std::string account_id;  // the service account's e-mail address
  std::string project_id;
  std::string key_id;
  std::optional<std::string> user;  // the impersonated user; none: the account itself
  std::vector<std::string> scopes;
  std::optional<std::string> universe_domain;
  // Makes the client of the token requests; none: a plain client.
  std::shared_ptr<host::ProxyHttpClientFactory> http_client_factory;
};

struct AccessToken {
  std::string access_token;
  std::string token_type;
  std::optional<std::string> scope;  // the granted scopes, when the endpoint lists them
  std::chrono::system_clock::time_point expires_at;
};

class ServiceAccountCredential {
 public:
  // Takes ownership of the key.
  ServiceAccountCredential(ServiceAccountCredentialSettings settings, EVP_PKEY* key);
  ~ServiceAccountCredential();
  ServiceAccountCredential(const ServiceAccountCredential&) = delete;
  ServiceAccountCredential& operator=(const ServiceAccountCredential&) = delete;

  // A valid access token, from the cache or newly fetched. Token endpoint refusals throw
  // TokenResponseException; transport failures throw host::HttpException.
  std::string GetAccessToken(std::stop_token stop = {});
  // Always asks the token endpoint, and caches the answer.
  AccessToken RequestAccessToken(std::stop_token stop = {});
  // Drops the cached token when it is this one (an API answered 401 to it).
  void InvalidateToken(const std::string& token);

  // The whole-request time-out of the token requests; the client is remade with it.
  void SetTimeout(std::chrono::seconds timeout);
  // The client that fetches tokens; valid until the next SetTimeout.
  host::HttpClient& TokenHttpClient();
  void SetClock(std::shared_ptr<Clock> clock);

  const ServiceAccountCredentialSettings& Settings() const { return settings_; }
  // The signed assertion for a token request, issued now.
  std::string CreateAssertion() const;

 private:
  AccessToken Fetch(std::stop_token stop);

  const ServiceAccountCredentialSettings settings_;
  EVP_PKEY* key_;
  std::mutex mutex_;  // guards everything below; held through a renewal
  std::unique_ptr<host::HttpClient> client_;
  std::shared_ptr<Clock> clock_;
  std::optional<AccessToken> cached_;
};

}  // namespace google
