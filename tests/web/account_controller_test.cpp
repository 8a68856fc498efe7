// The account routes as the router calls them: each route's login level, the form read from
// the body plain or encrypted (one that does not decrypt reads as empty), and the sign-in
// answer kept out of compression.
#include "web/api/account_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/Azure/azure_shared_key_signer.h"
#include "tests/web/accounts_fixture.h"
#include "web/crypto/aes_managed_ctr.h"
#include "web/http/http_message.h"
#include "web/payload/web_api_result.h"

namespace web::accounts_test {
namespace {

using catalogue::SystemUserRole;
namespace routes = account_controller;

// Runs the account route functions through the fixture's Route, which posts a raw body for a
// browser, and checks the code and message that come back. SetUp seeds one domain, one system
// administrator and one domain operator for each test; a test then takes a browser from Fresh,
// signs it in through the fixture or the Login route, and calls further routes with the same
// session. The empty bodies and the deliberately broken one show which check answers first.
class AccountControllerTest : public AccountsFixture {
 protected:
  void SetUp() override {
    AddDomains({"alpha.example"});
    AddAccount(kAdmin, SystemUserRole::SystemAdmin);
    AddAccount(kOperator, SystemUserRole::DomainOperator, {"alpha.example"});
  }
  // The routes count sign-in failures in the process-wide throttle: an address of each test's
  // own keeps them apart.
  Browser Fresh() {
    static int next = 0;
    ++next;
    Browser browser;
    browser.remote =
        "100.64." + std::to_string(next / 250) + "." + std::to_string(next % 250) + ":4000";
    return browser;
  }
};

TEST_F(AccountControllerTest, EachRouteChecksItsLevelBeforeItReadsTheForm) {
  enum class Who { Nobody, Operator, Admin };
  struct Case {
    const char* name;
    WebApiResult (*route)(RequestContext&);
    Who who;
    int code;
    std::string msg;
  };
  // Every case posts an empty body, so the message tells which check stopped the request. An
  // operator on GetAccount gets 403 instead of "Parameter email is missing", which shows the level
  // is checked before the form. Where the level suffices or none is asked, the refusal is the
  // form's own.
  const std::vector<Case> cases = {
      {"GetAccounts", routes::GetAccounts, Who::Nobody, 302, "User not logged in"},
      {"GetAccounts", routes::GetAccounts, Who::Operator, 403, "Permission denied"},
      {"GetAccounts", routes::GetAccounts, Who::Admin, 200, "success"},
      {"GetAccount", routes::GetAccount, Who::Operator, 403, "Permission denied"},
      {"SaveAccount", routes::SaveAccount, Who::Operator, 403, "Permission denied"},
      {"DelAccount", routes::DelAccount, Who::Operator, 403, "Permission denied"},
      {"ChangePassword", routes::ChangePassword, Who::Nobody, 302, "User not logged in"},
      {"ChangePassword", routes::ChangePassword, Who::Operator, 401,
       "Please enter your current password."},
      {"SwitchDomain", routes::SwitchDomain, Who::Nobody, 302, "User not logged in"},
      {"SwitchDomain", routes::SwitchDomain, Who::Operator, 404, "Domain parameter missing."},
      {"Logout", routes::Logout, Who::Nobody, 302, "User not logged in"},
      {"Logout", routes::Logout, Who::Operator, 200, "success"},
      {"ResetPassword", routes::ResetPassword, Who::Nobody, 500, "Invalid authorization key."},
      {"RetrievePassword", routes::RetrievePassword, Who::Nobody, 500,
       "Please specify an Email address"},
      {"Login", routes::Login, Who::Nobody, 403, "Please specify the login email and password."},
  };
  for (const Case& c : cases) {
    Browser browser = Fresh();
    if (c.who == Who::Operator)
      SignIn(browser, kOperator, "alpha.example");
    if (c.who == Who::Admin)
      SignIn(browser, kAdmin, "alpha.example", {"alpha.example"});
    WebApiResult result = Route(browser, c.route, "");
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(result.msg, c.msg) << c.name;
  }
}

// Signing out asks for a sign-in only, not for a domain: an operator whose every domain has left
// the catalogue still gets out.
TEST_F(AccountControllerTest, AnOperatorWithoutADomainCanSignOut) {
  AddAccount("stranded@example.com", SystemUserRole::DomainOperator, {"gone.example"});
  Browser browser = Fresh();
  // Signs in through the real route, so that the session is what a sign-in leaves for an account
  // whose only domain is not in the catalogue.
  ASSERT_EQ(Route(browser, routes::Login, "email=stranded%40example.com&password=Secret123").code,
            200);
  EXPECT_EQ(Route(browser, routes::SwitchDomain, "").msg, "Permission denied")
      << "the level-80 check refuses this account";

  WebApiResult result = Route(browser, routes::Logout, "");

  EXPECT_EQ(result.code, 200);
  EXPECT_EQ(result.msg, "success");
  // Signing out leaves a live but empty session, which is why a second sign-out is refused as not
  // signed in.
  std::shared_ptr<Session> after = SessionOf(browser);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Empty());
  EXPECT_EQ(Route(browser, routes::Logout, "").msg, "User not logged in");
}

TEST_F(AccountControllerTest, TheSignInAnswerIsNeverCompressed) {
  // Covers the refusal and the success; the successful answer carries the form key.
  for (const std::string& password : {std::string("Wrong123"), std::string(kPassword)}) {
    Browser browser = Fresh();
    HttpResponse response;
    WebApiResult result = Route(browser, routes::Login,
                                "email=operator%40example.com&password=" + password, &response);
    EXPECT_EQ(result.code, password == kPassword ? 200 : 403) << result.msg.value_or("");
    EXPECT_FALSE(response.compressible) << password;
  }
}

TEST_F(AccountControllerTest, AnEncryptedFormIsReadAndOneThatDoesNotDecryptReadsAsEmpty) {
  Browser admin = Fresh();
  SignIn(admin, kAdmin, "alpha.example", {"alpha.example"});
  const std::string key(32, 'K');  // the form key the fixture's sign-in issues
  const std::string iv(16, '\x01');
  // The plaintext is itself a form, so the address is URL-encoded before encryption. The
  // ciphertext is then Base64, whose '+', '/' and '=' mean something else in a form body and need
  // the second encoding below.
  const std::string sealed = AesManagedCtr::Transform(key, iv, "email=" + UrlEncode(kOperator));
  auto encrypted = [](const std::string& iv_bytes, const std::string& data) {
    return "iv=" + UrlEncode(storage::Base64Encode(iv_bytes)) + "&data=" + UrlEncode(data);
  };

  WebApiResult read =
      Route(admin, routes::GetAccount, encrypted(iv, storage::Base64Encode(sealed)));
  EXPECT_EQ(read.code, 200) << read.msg.value_or("");

  // The plain email beside the broken data names a stored account. Falling back to the plain
  // fields would answer 200, so the missing parameter shows they are ignored once the encrypted
  // form fails.
  WebApiResult broken = Route(admin, routes::GetAccount,
                              encrypted(iv, "!!!not-base64") + "&email=operator%40example.com");
  EXPECT_EQ(broken.code, 500);
  EXPECT_EQ(broken.msg, "Parameter email is missing");
}

}  // namespace
}  // namespace web::accounts_test
