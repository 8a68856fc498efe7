#pragma once
// Single requests to the console on loopback, to sign in and to check answers before a load is
// put on them. Every failure throws.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/http_client.h"

namespace web_bench {

struct SignedIn {
  std::string cookie;    // "__session=<id>"
  std::string form_key;  // the answer's data.encryptionKey, sent back as X-CSRF-Token
};

class ConsoleClient {
 public:
  explicit ConsoleClient(std::string base_url);

  // POST /api/account/Login with a plain form; its answer must be code 200.
  SignedIn SignIn(const std::string& email, const std::string& password);
  // A plain-form POST's envelope, whatever its code.
  nlohmann::json PostForm(const std::string& path, const std::string& body,
                          const SignedIn& session);
  // The whole answer of a GET, its body as sent (not decoded).
  host::HttpResponse Get(const std::string& path, const host::HttpHeaders& headers);

 private:
  std::string base_url_;
  host::HttpClient client_;
};

// Form-encodes one value.
std::string FormEncoded(const std::string& text);

}  // namespace web_bench
