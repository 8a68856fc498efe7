#pragma once
// Access tokens for a service account acting as itself: a JWT signed with the account's
// RSA key (RS256), exchanged at the key file's token endpoint, cached until five minutes
// before it expires. The private key stays in memory here; no message carries it or a token.
// Thread-safe.
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/http_client.h"

namespace storage {

// The token endpoint refused the credential (the account, its key or the grant): 400, 401, 403.
class TokenRefused : public std::runtime_error {
 public:
  TokenRefused(long status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  long Status() const { return status_; }

 private:
  long status_;
};

// The token endpoint failed otherwise: another error status, or an answer without a token.
class TokenEndpointError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServiceAccountTokenSource {
 public:
  // key_file_json: the service account's key file; its token_uri must be one of
  // accepted_token_uris, since the signed assertion goes there. Throws std::invalid_argument
  // when it is no service-account key (the message names the missing member only) or names
  // another token endpoint.
  ServiceAccountTokenSource(const std::string& key_file_json, std::string scope,
                            const std::vector<std::string>& accepted_token_uris,
                            std::unique_ptr<host::HttpClient> http);
  ~ServiceAccountTokenSource();

  std::string AccessToken(std::stop_token stop = {});
  const std::string& ClientEmail() const { return client_email_; }

 private:
  std::string SignedAssertion() const;

  std::string client_email_, token_uri_, key_id_, scope_;
  struct Key;
  std::unique_ptr<Key> key_;
  std::unique_ptr<host::HttpClient> http_;
  std::mutex mutex_;
  std::string token_;
  std::chrono::steady_clock::time_point expires_{};
};

}  // namespace storage
