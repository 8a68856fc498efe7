#include "google/service_account_credential.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "google/base64_url.h"
#include "google/google_api_exception.h"
#include "google/url_encode.h"

namespace google {
namespace {

constexpr auto kRefreshWindow = std::chrono::minutes(5);
constexpr auto kAssertionLifetime = std::chrono::seconds(3600);

std::string Join(const std::vector<std::string>& items, char separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty())
      out += separator;
    out += item;
  }
  return out;
}

std::unique_ptr<host::HttpClient> MakeClient(const ServiceAccountCredentialSettings& settings,
                                             std::optional<std::chrono::seconds> timeout) {
  host::HttpClientOptions options;
  if (settings.http_client_factory)
    options = settings.http_client_factory->CreateHttpClient()->Options();
  if (timeout)
    options.overall_timeout = *timeout;
  options.follow_redirects = false;
  return std::make_unique<host::HttpClient>(std::move(options));
}

}  // namespace

ServiceAccountCredential::ServiceAccountCredential(ServiceAccountCredentialSettings settings,
                                                   EVP_PKEY* key)
    : settings_(std::move(settings)),
      key_(key),
      client_(MakeClient(settings_, std::nullopt)),
      clock_(Clock::System()) {}

ServiceAccountCredential::~ServiceAccountCredential() {
  EVP_PKEY_free(key_);
}

void ServiceAccountCredential::SetTimeout(std::chrono::seconds timeout) {
  std::lock_guard lock(mutex_);
  client_ = MakeClient(settings_, timeout);
}

host::HttpClient& ServiceAccountCredential::TokenHttpClient() {
  std::lock_guard lock(mutex_);
  return *client_;
}

void ServiceAccountCredential::SetClock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

std::string ServiceAccountCredential::CreateAssertion() const {
  // Google checks iat and exp against its own clock, so they come from the wall clock.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  nlohmann::ordered_json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!settings_.key_id.empty())
    header["kid"] = settings_.key_id;
  nlohmann::ordered_json claims = {{"iss", settings_.account_id}};
  if (!settings_.scopes.empty())
    claims["scope"] = Join(settings_.scopes, ' ');
  claims["aud"] = settings_.token_server_url;
  claims["iat"] = now;
  claims["exp"] = now + kAssertionLifetime.count();
  if (settings_.user && !settings_.user->empty())
    claims["sub"] = *settings_.user;
  std::string signing_input =
      Base64Url::Encode(header.dump()) + "." + Base64Url::Encode(claims.dump());

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  std::string signature;
  bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length,
                           reinterpret_cast<const unsigned char*>(signing_input.data()),
                           signing_input.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                        reinterpret_cast<const unsigned char*>(signing_input.data()),
                        signing_input.size()) == 1;
    signature.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok)
    throw std::runtime_error("Signing the token request failed.");
  return signing_input + "." + Base64Url::Encode(signature);
}

AccessToken ServiceAccountCredential::Fetch(std::stop_token stop) {
  auto started = clock_->Now();
  host::HttpRequest request;
  request.method = "POST";
  request.url = settings_.token_server_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "grant_type=" + UrlEncode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                 "&assertion=" + CreateAssertion();
  host::HttpResponse response = client_->Send(request, {}, stop);
  nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
  if (response.status != 200) {
    std::string error = "unknown_error";
    std::string description =
        "The token endpoint answered HTTP " + std::to_string(response.status) + ".";
    if (body.is_object()) {
      if (body.contains("error") && body["error"].is_string())
        error = body["error"].get<std::string>();
      if (body.contains("error_description") && body["error_description"].is_string()) {
        description = body["error_description"].get<std::string>();
      }
    }
    throw TokenResponseException(response.status, error, description);
  }
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string()) {
    throw TokenResponseException(response.status, "invalid_response",
                                 "The token endpoint's answer holds no access token.");
  }
  AccessToken token;
  token.access_token = body["access_token"].get<std::string>();
  token.token_type = body.value("token_type", "Bearer");
  if (body.contains("scope") && body["scope"].is_string())
    token.scope = body["scope"].get<std::string>();
  int64_t expires_in = 3600;
  if (body.contains("expires_in") && body["expires_in"].is_number_integer()) {
    expires_in = body["expires_in"].get<int64_t>();
  }
  token.expires_at = started + std::chrono::seconds(expires_in);
  return token;
}

std::string ServiceAccountCredential::GetAccessToken(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (cached_ && clock_->Now() + kRefreshWindow < cached_->expires_at)
    return cached_->access_token;
  cached_ = Fetch(stop);
  return cached_->access_token;
}

AccessToken ServiceAccountCredential::RequestAccessToken(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  cached_ = Fetch(stop);
  return *cached_;
}

void ServiceAccountCredential::InvalidateToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  if (cached_ && cached_->access_token == token)
    cached_.reset();
}

}  // namespace google
