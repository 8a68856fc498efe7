#pragma once
// Turns a service-account key file into a credential, checking it on the way: the account
// type, the members the token exchange needs, a token endpoint that is one of the accepted
// ones (GoogleEndpoints::token_uris, so that the signed assertion never goes elsewhere), and a
// readable RSA private key. Errors are InvalidDataException with the texts callers show, none of
// which quotes the key.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "google/service_account_credential.h"
#include "host/proxy_http_client_factory.h"

namespace google {

class ServiceAccountCredentialFactory {
 public:
  static std::shared_ptr<ServiceAccountCredential> Create(
      std::string_view key_json, const std::optional<std::string>& user,
      const std::optional<std::vector<std::string>>& scopes,
      std::shared_ptr<host::ProxyHttpClientFactory> http_client_factory);

  // Fails with "Service-account JSON is missing '<field>'." for an empty or blank value.
  static void Require(const std::optional<std::string>& value, std::string_view field);
};

}  // namespace google
