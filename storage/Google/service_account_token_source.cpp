/*
 * Turns a service-account key file into access tokens. The constructor checks the key file and
 * decodes its private key, so a bad credential fails there and not at the first request.
 * AccessToken then answers from the cached token or posts a newly signed assertion to the token
 * endpoint. The cached token and its expiry are the only state that changes after construction,
 * and the mutex guards both.
 */
#include "storage/Google/service_account_token_source.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "host/operation_canceled_exception.h"
#include "storage/Amazon/s3_client.h"
#include "storage/Azure/azure_shared_key_signer.h"

namespace storage {
namespace {

// JWT segments use the URL-safe alphabet without padding: the bytes FB FF encode to "+/8=" and
// leave here as "-_8".
std::string Base64Url(const std::string& bytes) {
  std::string text = Base64Encode(bytes);
  for (char& c : text) {
    if (c == '+')
      c = '-';
    if (c == '/')
      c = '_';
  }
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  return text;
}

// A member that is absent, not a string or empty gives the same error, so callers get a non-empty
// string or an exception.
std::string Member(const nlohmann::json& json, const char* name) {
  auto it = json.find(name);
  if (it == json.end() || !it->is_string() || it->get<std::string>().empty()) {
    throw std::invalid_argument(std::string("The service-account key has no \"") + name + "\".");
  }
  return it->get<std::string>();
}

}  // namespace

// Freeing a null key does nothing, so a constructor that throws before the key is decoded still
// cleans up correctly.
struct ServiceAccountTokenSource::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

ServiceAccountTokenSource::ServiceAccountTokenSource(
    const std::string& key_file_json, std::string scope,
    const std::vector<std::string>& accepted_token_uris, std::unique_ptr<host::HttpClient> http)
    : scope_(std::move(scope)), key_(std::make_unique<Key>()), http_(std::move(http)) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(key_file_json);
  } catch (const nlohmann::json::exception&) {
    throw std::invalid_argument("The service-account key is not JSON.");
  }
  if (!json.is_object())
    throw std::invalid_argument("The service-account key is not JSON.");
  if (json.value("type", "") != "service_account") {
    throw std::invalid_argument("The credential is not a service-account key.");
  }
  client_email_ = Member(json, "client_email");
  token_uri_ = Member(json, "token_uri");
  // The comparison is exact, so even an added trailing slash makes the endpoint unaccepted.
  if (std::find(accepted_token_uris.begin(), accepted_token_uris.end(), token_uri_) ==
      accepted_token_uris.end()) {
    throw std::invalid_argument("The credential must use a Google OAuth token endpoint.");
  }
  std::string pem = Member(json, "private_key");
  key_id_ = json.value("private_key_id", "");
  // The BIO reads from pem's own buffer without copying it, so pem must outlive it. It is freed
  // before the null check, which covers the failure path too.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  key_->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key_->pkey == nullptr)
    throw std::invalid_argument("The service-account private key is not a PEM key.");
}

// Defined here because destroying key_ needs the complete Key type, which the header only
// declares.
ServiceAccountTokenSource::~ServiceAccountTokenSource() = default;

std::string ServiceAccountTokenSource::SignedAssertion() const {
  // The claims carry Unix time, hence the system clock; the cache expiry uses the steady clock,
  // which clock adjustments don't move.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!key_id_.empty())
    header["kid"] = key_id_;
  // The audience is the same URL the assertion is posted to. An assertion issued at 1000 expires
  // at 4600.
  nlohmann::json claims = {{"iss", client_email_},
                           {"scope", scope_},
                           {"aud", token_uri_},
                           {"iat", now},
                           {"exp", now + 3600}};
  std::string signing_input = Base64Url(header.dump()) + "." + Base64Url(claims.dump());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  size_t length = 0;
  // With a null buffer the call only reports the largest signature size; the second call signs,
  // and the resize trims to the length actually written.
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    throw std::runtime_error("Signing the service-account assertion failed.");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    throw std::runtime_error("Signing the service-account assertion failed.");
  }
  signature.resize(length);
  return signing_input + "." + Base64Url(signature);
}

std::string ServiceAccountTokenSource::AccessToken(std::stop_token stop) {
  // Held across the HTTP exchange, so threads that arrive during a refresh wait and then find the
  // new token instead of each requesting one.
  std::lock_guard lock(mutex_);
  if (!token_.empty() && std::chrono::steady_clock::now() < expires_)
    return token_;
  host::HttpRequest request;
  request.method = "POST";
  request.url = token_uri_;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" +
                 UriEncode(SignedAssertion(), false);
  host::HttpResponse answer = http_->Send(request, {}, stop);
  // Parsing without exceptions turns a body that isn't JSON into a non-object, so the errors below
  // still report by status.
  nlohmann::json json = nlohmann::json::parse(answer.body, nullptr, false);
  if (answer.status == 400 || answer.status == 401 || answer.status == 403) {
    auto text = [&](const char* name) {
      auto it = json.is_object() ? json.find(name) : json.end();
      return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string message = "The token endpoint refused the credential";
    if (!text("error").empty()) {
      message += ": " + text("error");
      if (!text("error_description").empty())
        message += " (" + text("error_description") + ")";
    }
    throw TokenRefused(answer.status, message);
  }
  auto token = json.is_object() ? json.find("access_token") : json.end();
  if (answer.status != 200 || token == json.end() || !token->is_string() ||
      token->get<std::string>().empty()) {
    throw TokenEndpointError("The token endpoint failed with status " +
                             std::to_string(answer.status) + ".");
  }
  token_ = token->get<std::string>();
  auto expires_in = json.find("expires_in");
  int64_t lifetime = expires_in != json.end() && expires_in->is_number_integer()
                         ? expires_in->get<int64_t>()
                         : int64_t{3600};
  // A lifetime of 3600 seconds is cached for 3300. One of 200 is clamped to 0: the token is still
  // returned, but the next call fetches another.
  expires_ =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max<int64_t>(lifetime - 300, 0));
  return token_;
}

}  // namespace storage
