#pragma once
// The Shared Key authorisation of the Azure Blob service: builds the string to sign from a
// request and signs it with HMAC-SHA256 under the account key. The key never leaves this
// object. Immutable; thread-safe.
#include <string>
#include <utility>
#include <vector>

#include "host/http_client.h"

namespace storage {

class AzureSharedKeySigner {
 public:
  // base64_key: the account key as the connection string gives it. Throws
  // std::invalid_argument (without the key in the message) when it is not Base64.
  AzureSharedKeySigner(std::string account, const std::string& base64_key);

  // path: the request's URI path, percent-encoded as sent ("/account/container/blob" or, on
  // the service's own host, "/container/blob"). query: decoded names and values.
  std::string StringToSign(const std::string& method, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& query,
                           const host::HttpHeaders& headers, int64_t content_length) const;
  // Adds the Authorization header for the request (x-ms-date must already be among headers).
  void Sign(const std::string& method, const std::string& path,
            const std::vector<std::pair<std::string, std::string>>& query,
            host::HttpHeaders& headers, int64_t content_length) const;

  const std::string& Account() const { return account_; }
  // "Sat, 01 Jun 2024 10:15:30 GMT" for now.
  static std::string HttpDateNow();

 private:
  std::string account_;
  std::string key_;  // decoded
};

std::string Base64Encode(const std::string& bytes);
// Throws std::invalid_argument for malformed text.
std::string Base64Decode(const std::string& text);

}  // namespace storage
