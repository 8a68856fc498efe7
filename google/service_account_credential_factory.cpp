/*
 * Reads a service account's key JSON and turns it into a ready credential, or throws at the first
 * check that fails. Create runs the checks in a fixed order, from parsing through account type and
 * required members to the token endpoint, then fills the settings and loads the key last.
 * LoadRsaKey hands back a raw OpenSSL key that passes straight into the credential, its owner from
 * then on.
 */
#include "google/service_account_credential_factory.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>

#include "google/google_endpoints.h"
#include "google/google_errors.h"
#include "google/google_service_account.h"
#include "host/ascii_text.h"

namespace google {
namespace {

// The memory BIO reads the text in place, so pem has to outlive it. A key of another kind, such as
// EC, parses but fails the base id test. BIO_free and EVP_PKEY_free accept null, so the failure
// paths need no branches of their own.
EVP_PKEY* LoadRsaKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key =
      bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    throw InvalidDataException(
        "Service-account JSON has a 'private_key' that is not a PEM RSA private key.");
  }
  return key;
}

}  // namespace

void ServiceAccountCredentialFactory::Require(const std::optional<std::string>& value,
                                              std::string_view field) {
  if (host::IsBlankOrMissing(value)) {
    throw InvalidDataException("Service-account JSON is missing '" + std::string(field) + "'.");
  }
}

std::shared_ptr<ServiceAccountCredential> ServiceAccountCredentialFactory::Create(
    std::string_view key_json, const std::optional<std::string>& user,
    const std::optional<std::vector<std::string>>& scopes,
    std::shared_ptr<host::ProxyHttpClientFactory> http_client_factory) {
  auto account = GoogleServiceAccount::Parse(key_json);
  if (!account)
    throw InvalidDataException("Service-account JSON is empty.");
  if (account->type != "service_account") {
    throw InvalidDataException("Credential JSON must describe a service account.");
  }
  // These calls also make the dereferences below valid. The first member that is missing is the
  // one the error names.
  Require(account->client_email, "client_email");
  Require(account->private_key, "private_key");
  Require(account->token_uri, "token_uri");
  // The assertion is a bearer credential for an hour: it goes only to an accepted endpoint.
  if (!GoogleEndpoints::Current()->IsAcceptedTokenUri(*account->token_uri)) {
    throw InvalidDataException("The credential must use a Google OAuth token endpoint.");
  }
  ServiceAccountCredentialSettings settings;
  settings.token_server_url = *account->token_uri;
  settings.account_id = *account->client_email;
  // The project and key ids are optional: a missing one becomes an empty string, not an error.
  settings.project_id = account->project_id.value_or("");
  settings.key_id = account->private_key_id.value_or("");
  settings.user = user;
  if (scopes)
    settings.scopes = *scopes;
  settings.http_client_factory = std::move(http_client_factory);
  if (!host::IsBlankOrMissing(account->universe_domain))
    settings.universe_domain = account->universe_domain;
  // Loaded after the other checks, so that their exceptions leave no raw key behind to free.
  EVP_PKEY* key = LoadRsaKey(*account->private_key);
  return std::make_shared<ServiceAccountCredential>(std::move(settings), key);
}

}  // namespace google
