#pragma once
// What the account endpoint tests share: a real catalogue folder with settings loaded as the
// server loads them, seeded accounts (cheap hashes of few rounds) and domains, real sessions in
// a session store, requests run as a browser sends them (its cookie, its address), and the
// throttle, rate limit and reset-key store on clocks the test moves, and a derivation queue of
// their own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/ruv_key_val_storage.h"
#include "catalogue/system_user.h"
#include "host/option_helper.h"
#include "tests/support/temp_folder.h"
#include "web/api/api_accounts.h"
#include "web/api/recovery_rate_limit.h"
#include "web/api/sign_in_throttle.h"
#include "web/crypto/derivation_pool.h"
#include "web/http/form_data.h"
#include "web/http/http_message.h"
#include "web/http/request_context.h"
#include "web/payload/web_api_result.h"
#include "web/session/session_store.h"

namespace web::accounts_test {

inline constexpr const char* kOperator = "operator@example.com";

inline constexpr const char* kPassword = "Secret123";
inline constexpr const char* kAdmin = "admin@example.com";
// The Salt of every seeded account.
inline constexpr const char* kSalt = "SALTSALTSALTSALTSALTSALTSALTSALT";
inline constexpr const char* kPasswordRuleText =
    "Passwords must be at least 8 characters in length and contain at least one letter and one "
    "number";

// A stored hash of `password` of the current form with `rounds` rounds.
std::string CheapHash(const std::string& password, int rounds = 1000);

// One browser: the session its cookie names (empty: none) and the address it posts from.
struct Browser {
  std::string session_id;
  std::string remote = "192.0.2.10:50000";
};

class AccountsFixture : public ::testing::Test {
 protected:
  AccountsFixture();
  ~AccountsFixture() override;

  // Rewrites appsettings.json with these members of "Setting" besides IsInit, and loads it.
  void LoadSettings(const std::string& setting_members);
  // Domain records stored as given (names in any case).
  void AddDomains(const std::vector<std::string>& names);
  // The stored account (the first one added gets UID 1).
  catalogue::SystemUser AddAccount(const std::string& email, catalogue::SystemUserRole role,
                                   const std::vector<std::string>& domains = {},
                                   const std::string& stored_password = CheapHash(kPassword),
                                   bool active = true);
  std::optional<catalogue::SystemUser> Stored(const std::string& email);
  // A session signed in as the stored account, as a sign-in leaves it (a system administrator
  // gets `all_domains`), with `domain` current.
  void SignIn(Browser& browser, const std::string& email, const std::string& domain,
              const std::vector<std::string>& all_domains = {});
  // The browser's live session; null when it has none (or it ended).
  std::shared_ptr<Session> SessionOf(const Browser& browser);

  AccountServices Services();
  // Runs one request of the browser through an ApiAccounts of the fixture's services; the
  // browser keeps the cookie the answer sets.
  WebApiResult Call(Browser& browser, const std::function<WebApiResult(ApiAccounts&)>& operation);
  // Runs one request of the browser, posting `body`, through a route function.
  WebApiResult Route(Browser& browser, WebApiResult (*route)(RequestContext&),
                     const std::string& body, HttpResponse* response = nullptr);

  static FormData Form(const std::string& text) { return FormData::Parse(text); }

  std::string Root() const;

  std::chrono::steady_clock::time_point steady_now_{std::chrono::hours(1000)};
  std::chrono::system_clock::time_point wall_now_ = std::chrono::system_clock::now();
  SignInThrottle throttle_{[this] { return steady_now_; }};
  RecoveryRateLimit recovery_limit_{[this] { return steady_now_; }};
  catalogue::RuvKeyValStorage reset_keys_{[this] { return wall_now_; }};
  // One derivation at a time and one more waiting: two places fill it.
  DerivationPool derivations_{1, 1};
  SessionStore sessions_;

 private:
  void ClearDomainCache();

  test_support::TempFolder folder_;
  std::shared_ptr<host::OptionHelper> saved_options_;
};

}  // namespace web::accounts_test
