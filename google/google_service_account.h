#pragma once
// A service-account key file as Google issues it (JSON). Members are read by name without
// regard to case; absent members stay none.
#include <optional>
#include <string>
#include <string_view>

namespace google {

struct GoogleServiceAccount {
  std::optional<std::string> type;
  std::optional<std::string> project_id;
  std::optional<std::string> private_key_id;
  std::optional<std::string> private_key;
  std::optional<std::string> client_email;
  std::optional<std::string> client_id;
  std::optional<std::string> auth_uri;
  std::optional<std::string> token_uri;
  std::optional<std::string> auth_provider_x509_cert_url;
  std::optional<std::string> client_x509_cert_url;
  std::optional<std::string> universe_domain;

  // None for the JSON value null. A text that is not JSON, a member that is neither a string
  // nor null, or a root that is not an object throws InvalidDataException; its message never
  // quotes the text.
  static std::optional<GoogleServiceAccount> Parse(std::string_view text);
};

}  // namespace google
