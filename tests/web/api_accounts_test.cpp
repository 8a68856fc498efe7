// Sign-in, sign-out, password change and password recovery on a real catalogue and real
// sessions: what each answers, what it leaves in the session and the catalogue, and which
// sessions it ends.
#include "web/api/api_accounts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/http_client.h"
#include "host/ruv_globals.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_servers.h"
#include "tests/web/accounts_fixture.h"
#include "web/crypto/crypto_string.h"
#include "web/crypto/password_hash.h"

namespace web::accounts_test {
namespace {

using catalogue::SystemUser;
using catalogue::SystemUserRole;

// Exercises sign-in, sign-out, password change and recovery through ApiAccounts on the fixture's
// own throttle, reset keys, derivation queue and sessions. A test builds a form, runs it for a
// browser, and then reads the session, the stored account or the next answer to see what the
// request changed. Failure counts and captcha flags carry over between requests, so browsers get
// separate addresses where counts must not mix, and waits pass by moving the fixture's clocks. The
// recovery tests at the end reuse this class and add a local HTTP service that records what it is
// sent.
class ApiAccountsTest : public AccountsFixture {
 protected:
  void SetUp() override {
    AddDomains({"Alpha.example", "beta.example"});
    AddAccount(kAdmin, SystemUserRole::SystemAdmin);
    AddAccount(kOperator, SystemUserRole::DomainOperator, {"beta.example"});
  }

  WebApiResult Login(Browser& browser, const std::string& form) {
    return Call(browser, [&](ApiAccounts& api) { return api.Login(Form(form)); });
  }
  // Both values are URL-encoded, because the text is parsed as a posted form.
  static std::string LoginForm(const std::string& email, const std::string& password = kPassword) {
    return "email=" + UrlEncode(email) + "&password=" + UrlEncode(password);
  }
  // A session that a refused sign-in left needing the captcha, with `code` drawn.
  Browser CaptchaBrowser(const std::optional<std::string>& code) {
    // Builds the session in the store instead of failing a sign-in first, so the throttle has
    // counted nothing yet. No code and an empty code are different states: only the first leaves
    // the entry out.
    Browser browser;
    std::shared_ptr<Session> session = sessions_.Create();
    session->Set("showCaptcha", true);
    if (code)
      session->Set(host::RuvGlobals::SS_CaptchaCode, *code);
    browser.session_id = session->Id();
    return browser;
  }
  // A missing session and a missing entry both read as nothing. An entry of another type makes
  // any_cast throw, so a wrong type fails the test and does not pass for an absent value.
  template <typename T>
  static std::optional<T> Entry(const std::shared_ptr<Session>& session, const std::string& name) {
    std::optional<std::any> value = session ? session->Get(name) : std::nullopt;
    if (!value)
      return std::nullopt;
    return std::any_cast<T>(*value);
  }
};

TEST_F(ApiAccountsTest, SignInFillsARenewedSessionAndIssuesAFormKey) {
  Browser browser;
  // The browser arrives with a live session, so the test can tell a renewed id from a first one.
  browser.session_id = sessions_.Create()->Id();
  const std::string before = browser.session_id;

  // The address is typed in mixed case; the session's owner below is the stored lower-case
  // spelling.
  WebApiResult result = Login(browser, LoginForm("Admin@Example.com"));

  ASSERT_EQ(result.code, 200) << result.msg.value_or("");
  EXPECT_EQ(result.msg, "Success");
  std::string key = nlohmann::json::parse(result.SerializedData.value())["encryptionKey"];
  EXPECT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9]{32}"))) << key;
  EXPECT_NE(browser.session_id, before);
  EXPECT_FALSE(sessions_.Find(before)) << "the id known before the sign-in stops working";

  std::shared_ptr<Session> session = SessionOf(browser);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Owner(), kAdmin);
  // Browser and server must hold the same key, because the forms the browser encrypts are
  // decrypted with the session's copy.
  EXPECT_EQ(Entry<std::string>(session, host::RuvGlobals::SS_EncryptionKey), key);
  // The administrator's record lists no domains. The session gets every domain of the catalogue in
  // lower case, and the first one becomes current.
  EXPECT_EQ(Entry<std::string>(session, host::RuvGlobals::SS_CurrentDomain), "alpha.example");
  std::optional<SystemUser> user = Entry<SystemUser>(session, host::RuvGlobals::SS_CurrentUser);
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->Domains);
  EXPECT_EQ(*user->Domains,
            (std::vector<catalogue::OptionalText>{"alpha.example", "beta.example"}));
  EXPECT_FALSE(user->Password) << "the session holds no hash";
  EXPECT_FALSE(user->Salt);
  // Checks the whole answer, not just the known fields, for any trace of the stored hash.
  EXPECT_EQ(result.ToJson().find("pbkdf2"), std::string::npos);
}

TEST_F(ApiAccountsTest, AnOperatorWorksOnTheFirstListedDomainItHolds) {
  struct Case {
    std::vector<std::string> domains;
    std::optional<std::string> current;
  };
  // The catalogue's order decides, not the account's: an account listing beta before alpha starts
  // on alpha. A domain that is no longer in the catalogue gives no current domain, yet the sign-in
  // itself succeeds.
  const std::vector<Case> cases = {
      {{"beta.example", "alpha.example"}, "alpha.example"},
      {{"beta.example"}, "beta.example"},
      {{"gone.example"}, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string email = "op" + std::to_string(++n) + "@example.com";
    AddAccount(email, SystemUserRole::DomainOperator, c.domains);
    Browser browser;
    browser.remote = "192.0.2." + std::to_string(n) + ":1000";
    ASSERT_EQ(Login(browser, LoginForm(email)).code, 200) << email;
    std::shared_ptr<Session> session = SessionOf(browser);
    EXPECT_EQ(Entry<std::string>(session, host::RuvGlobals::SS_CurrentDomain), c.current) << email;
    if (!c.current) {
      // The answer is 403 and not 302: the browser is signed in, but without a domain it does not
      // pass the level 80 check.
      WebApiResult refusal = Call(browser, [](ApiAccounts& api) {
        return api.CheckLogin(80).value_or(WebApiResult(200, "passed"));
      });
      EXPECT_EQ(refusal.code, 403);
      EXPECT_EQ(refusal.msg, "Permission denied");
    }
  }
}

// Older hashes still sign in, and the sign-in leaves the current form in their place.
TEST_F(ApiAccountsTest, OlderHashesAreRewrittenAtSignIn) {
  // One hash is the MD5 of "password,salt", the other has the current form with only 1000 rounds.
  // Both count as old, so the form alone is not enough; the round count matters too.
  const std::vector<std::string> older = {
      CryptoString::MD5Encrypt32(std::string(kPassword) + "," + kSalt),
      CheapHash(kPassword, 1000),
  };
  int n = 0;
  for (const std::string& hash : older) {
    const std::string email = "old" + std::to_string(++n) + "@example.com";
    AddAccount(email, SystemUserRole::DomainOperator, {"beta.example"}, hash);
    Browser first;
    ASSERT_EQ(Login(first, LoginForm(email)).code, 200) << hash;
    std::string rewritten = Stored(email)->Password.value_or("");
    EXPECT_TRUE(rewritten.starts_with("pbkdf2-sha256$600000$")) << rewritten;
    // The second sign-in checks the rewritten hash against the same password. The stored text must
    // then stay the same, otherwise every sign-in would write the account again.
    Browser second;
    second.remote = "198.51.100.7:1";
    EXPECT_EQ(Login(second, LoginForm(email)).code, 200) << "the new hash verifies";
    EXPECT_EQ(Stored(email)->Password, rewritten) << "a current hash is left alone";
  }
}

TEST_F(ApiAccountsTest, RefusedSignInsAskForTheCaptchaNextTime) {
  // This account has the right password but is inactive, so only the active flag can refuse it.
  AddAccount("idle@example.com", SystemUserRole::SystemAdmin, {}, CheapHash(kPassword), false);
  struct Case {
    std::string form;
    std::string msg;
  };
  // A wrong password, an unknown address and an inactive account get the same message, so the
  // answer does not tell which accounts exist. Incomplete forms have a message of their own but
  // also make the captcha necessary.
  const std::vector<Case> cases = {
      {LoginForm(kOperator, "Wrong123"), "Invalid email or password"},
      {LoginForm("nobody@example.com"), "Invalid email or password"},
      {LoginForm("idle@example.com"), "Invalid email or password"},
      {"email=" + std::string(kOperator), "Please specify the login email and password."},
      {"password=x", "Please specify the login email and password."},
  };
  int n = 0;
  for (const Case& c : cases) {
    Browser browser;
    // Each case has its own address with a single failure so far, so the address count cannot be
    // what asks for the captcha below.
    browser.remote = "203.0.113." + std::to_string(++n) + ":4000";
    WebApiResult refused = Login(browser, c.form);
    EXPECT_EQ(refused.code, 403) << c.form;
    EXPECT_EQ(refused.msg, c.msg) << c.form;
    EXPECT_FALSE(refused.SerializedData) << c.form;
    // The browser came without a session; the refusal had to create one to remember the flag.
    EXPECT_EQ(Entry<bool>(SessionOf(browser), "showCaptcha"), true) << c.form;

    // Even the right credentials do not get through while the session asks for a captcha and none
    // is posted.
    WebApiResult next = Login(browser, LoginForm(kOperator));
    EXPECT_EQ(next.msg, "Please specify the CAPTCHA code.") << "after " << c.form;
  }
}

TEST_F(ApiAccountsTest, TheCaptchaIsComparedIgnoringCaseAndSpentByTheAttemptThatReadsIt) {
  struct Case {
    std::optional<std::string> drawn;
    std::string posted;
    std::string password;
    std::string msg;
  };
  // With no code drawn, or an empty one, an empty answer must not pass as equal. The last case has
  // the right captcha and a wrong password, to show that the code is spent although the sign-in
  // fails later on.
  const std::vector<Case> cases = {
      {"ABC", "abc", kPassword, "Success"},
      {std::nullopt, "", kPassword, "Incorrect CAPTCHA code"},
      {"", "", kPassword, "Incorrect CAPTCHA code"},
      {"ABC", "abd", kPassword, "Incorrect CAPTCHA code"},
      {"ABC", "ABC", "Wrong123", "Invalid email or password"},
  };
  int n = 0;
  for (const Case& c : cases) {
    Browser browser = CaptchaBrowser(c.drawn);
    browser.remote = "203.0.113." + std::to_string(++n) + ":4000";
    WebApiResult result = Login(browser, LoginForm(kOperator, c.password) + "&captcha=" + c.posted);
    EXPECT_EQ(result.msg, c.msg) << c.posted;
    // Holds after the success as well: the code is not carried into the signed-in session.
    EXPECT_FALSE(Entry<std::string>(SessionOf(browser), host::RuvGlobals::SS_CaptchaCode))
        << "spent: " << c.posted;
    // The same code again, with everything right, no longer passes.
    if (c.msg != "Success") {
      WebApiResult again = Login(browser, LoginForm(kOperator) + "&captcha=" + c.posted);
      EXPECT_EQ(again.msg, "Incorrect CAPTCHA code") << c.posted;
    }
  }
}

// Failures are counted per account and per address across sessions, and each failure beyond
// the fifth makes the address wait, doubling.
TEST_F(ApiAccountsTest, RepeatedFailuresNeedTheCaptchaEverywhereThenWait) {
  // Each failure comes from another address, so only the account's count reaches five.
  for (int i = 0; i < 5; ++i) {
    Browser browser;
    browser.remote = "198.51.100." + std::to_string(i) + ":1";
    EXPECT_EQ(Login(browser, LoginForm(kOperator, "Wrong123")).msg, "Invalid email or password");
  }
  Browser fresh;
  fresh.remote = "198.51.100.99:1";
  EXPECT_EQ(Login(fresh, LoginForm(kOperator)).msg, "Please specify the CAPTCHA code.")
      << "a new session and address, but the account has failed five times";
  // Another account from a new address needs no captcha, so the five failures are held against the
  // operator's account alone.
  Browser other_account;
  other_account.remote = "198.51.100.98:1";
  EXPECT_EQ(Login(other_account, LoginForm(kAdmin)).msg, "Success");

  Browser attacker;
  attacker.remote = "203.0.113.50:1";
  // Six failures from one address, each naming a different account, so that only the address's
  // count grows. From the second attempt on the session asks for a captcha, and the attempts
  // without one still count. The sixth is the first beyond five and starts a wait of 1 s.
  for (int i = 0; i < 6; ++i)
    Login(attacker, LoginForm("x" + std::to_string(i) + "@example.com", "Wrong123"));
  WebApiResult waiting = Login(attacker, LoginForm(kAdmin));
  EXPECT_EQ(waiting.code, 403);
  EXPECT_EQ(waiting.msg, "Too many failed sign-ins; try again in 1 s.");
  // 600 ms of the wait are left and are shown as 1 s. Had the refusal just before counted as a
  // failure, the wait would already have doubled.
  steady_now_ += std::chrono::milliseconds(400);
  EXPECT_EQ(Login(attacker, LoginForm(kAdmin)).msg, "Too many failed sign-ins; try again in 1 s.")
      << "rounded up";
  steady_now_ += std::chrono::milliseconds(600);
  // The full second has passed, so the attempt gets as far as the captcha check. Failing there is
  // the seventh failure and doubles the wait to the 2 s of the next answer.
  EXPECT_EQ(Login(attacker, LoginForm(kAdmin)).msg, "Please specify the CAPTCHA code.");
  EXPECT_EQ(Login(attacker, LoginForm(kAdmin)).msg, "Too many failed sign-ins; try again in 2 s.");
  Browser elsewhere;
  elsewhere.remote = "203.0.113.51:1";
  EXPECT_EQ(Login(elsewhere, LoginForm(kAdmin)).msg, "Success") << "only that address waits";
}

// A full derivation queue refuses every operation that derives before it changes anything: no
// session is made, no captcha or reset key spent, no failure counted, no password stored.
TEST_F(ApiAccountsTest, AFullDerivationQueueRefusesAtOnceAndChangesNothing) {
  // The store's name is "RESETPWD_" followed by the key, so the form below posts just "KEY".
  reset_keys_.SetEx("RESETPWD_KEY", std::make_shared<std::string>(kOperator), 7200);
  Browser captcha = CaptchaBrowser("ABC");
  Browser fresh;
  fresh.remote = "198.51.100.20:1";
  Browser changer;
  SignIn(changer, kOperator, "beta.example");
  Browser resetter;
  const std::string hash = Stored(kOperator)->Password.value_or("");
  struct Case {
    const char* name;
    Browser* browser;
    std::function<WebApiResult(ApiAccounts&)> run;
  };
  // The order matters for the second pass. The captcha sign-in and the password change both use
  // the old password, so they come before the reset, and the change also needs the session that
  // the reset ends. The account is saved with the operator's browser, which works because the
  // level is checked by the route and not by the operation.
  const std::vector<Case> cases = {
      {"sign-in with the captcha", &captcha,
       [](ApiAccounts& api) { return api.Login(Form(LoginForm(kOperator) + "&captcha=abc")); }},
      {"sign-in", &fresh, [](ApiAccounts& api) { return api.Login(Form(LoginForm(kAdmin))); }},
      {"password change", &changer,
       [](ApiAccounts& api) {
         return api.ChangePassword(Form("orgpwd=" + std::string(kPassword) + "&newpwd=Better456"));
       }},
      {"reset", &resetter,
       [](ApiAccounts& api) { return api.ResetPassword(Form("key=KEY&password=Better456")); }},
      {"new account", &changer,
       [](ApiAccounts& api) {
         return api.SaveAccount(Form(
             "Uname=New&Email=new%40example.com&Role=80&Domains=beta.example&Password=Better456"));
       }},
  };
  {
    // The fixture's queue allows one running and one waiting derivation, so these two places fill
    // it. Both are held until the block ends, and the requests inside find no room.
    std::optional<DerivationPool::Place> running = derivations_.Enter();
    std::optional<DerivationPool::Place> waiting = derivations_.Enter();
    ASSERT_TRUE(running && waiting);
    for (const Case& c : cases) {
      // Repeats each refusal as often as it takes to demand a captcha. If a busy answer counted as
      // a failure, the plain sign-in in the second pass would be asked for one.
      for (int i = 0; i < SignInThrottle::kCaptchaAfter; ++i) {
        WebApiResult refused = Call(*c.browser, c.run);
        EXPECT_EQ(refused.code, 503) << c.name;
        EXPECT_EQ(refused.msg, "The server is busy; try again in a few seconds.") << c.name;
      }
    }
    EXPECT_EQ(fresh.session_id, "") << "no session made";
    EXPECT_EQ(Entry<std::string>(SessionOf(captcha), host::RuvGlobals::SS_CaptchaCode), "ABC");
    EXPECT_EQ(Stored(kOperator)->Password, hash);
    EXPECT_FALSE(Stored("new@example.com"));
  }
  // The queue empty again, each goes through as if the refusals had never been.
  for (const Case& c : cases) {
    // Sends the same forms again. They can only succeed if the captcha, the reset key and the old
    // password were all left unspent by the refusals.
    WebApiResult result = Call(*c.browser, c.run);
    EXPECT_EQ(result.code, 200) << c.name << ": " << result.msg.value_or("");
  }
  EXPECT_TRUE(Stored("new@example.com"));
}

// A session left open is no way to guess the account's password: wrong current passwords
// count as failed sign-ins of the account and the address, and a right one clears the account.
TEST_F(ApiAccountsTest, WrongCurrentPasswordsCountAsFailedSignIns) {
  Browser changer;
  SignIn(changer, kOperator, "beta.example");
  // Posts from the browser's default address, which the browser same_address below shares.
  auto change = [&](const std::string& current) {
    return Call(changer, [&](ApiAccounts& api) {
      return api.ChangePassword(Form("orgpwd=" + current + "&newpwd=Better456"));
    });
  };
  // Five wrong passwords bring both the account and the address to the captcha threshold, yet
  // changing the password itself asks for no captcha.
  for (int i = 0; i < SignInThrottle::kCaptchaAfter; ++i)
    EXPECT_EQ(change("Wrong123").msg, "Old password is incorrect.");
  Browser elsewhere;
  elsewhere.remote = "198.51.100.30:1";
  EXPECT_EQ(Login(elsewhere, LoginForm(kOperator)).msg, "Please specify the CAPTCHA code.")
      << "the account has failed five times";

  // The sixth failure of this address is the first beyond five and starts its wait of 1 s.
  EXPECT_EQ(change("Wrong123").msg, "Old password is incorrect.");
  const std::string hash = Stored(kOperator)->Password.value_or("");
  // The right password is refused while the address waits, with the 401 that ChangePassword uses
  // for its refusals.
  WebApiResult waiting = change(kPassword);
  EXPECT_EQ(waiting.code, 401);
  EXPECT_EQ(waiting.msg, "Too many failed sign-ins; try again in 1 s.");
  EXPECT_EQ(Stored(kOperator)->Password, hash) << "refused before the password was read";
  Browser same_address;
  EXPECT_EQ(Login(same_address, LoginForm(kAdmin)).msg,
            "Too many failed sign-ins; try again in 1 s.")
      << "the address waits too";

  // Moving the clock by the whole wait lets the right password through.
  steady_now_ += std::chrono::seconds(1);
  WebApiResult changed = change(kPassword);
  EXPECT_EQ(changed.code, 200) << changed.msg.value_or("");
  // Uses a new address, so that only the account's count could still ask for a captcha; the
  // sign-in passes without one.
  Browser later;
  later.remote = "198.51.100.31:1";
  EXPECT_EQ(Login(later, LoginForm(kOperator, "Better456")).msg, "Success")
      << "the right password cleared the account";
}

TEST_F(ApiAccountsTest, LogoutEmptiesAndRenewsTheSession) {
  Browser browser;
  SignIn(browser, kOperator, "beta.example");
  const std::string before = browser.session_id;

  WebApiResult result = Call(browser, [](ApiAccounts& api) { return api.Logout(); });

  EXPECT_EQ(result.code, 200);
  EXPECT_EQ(result.msg, "success");
  // The data is a JSON string, hence the quotes within the text: the page the browser is to open
  // next.
  EXPECT_EQ(result.SerializedData, "\"/login.html?logout\"");
  // The old id is dead, and the browser's cookie now names a new session that holds nothing and
  // belongs to nobody.
  EXPECT_FALSE(sessions_.Find(before));
  std::shared_ptr<Session> after = SessionOf(browser);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Empty());
  EXPECT_EQ(after->Owner(), "");
  WebApiResult refusal = Call(browser, [](ApiAccounts& api) {
    return api.CheckLogin(80).value_or(WebApiResult(200, "passed"));
  });
  // 302 means not signed in, unlike the 403 of an account that is signed in but lacks the level or
  // a domain.
  EXPECT_EQ(refusal.code, 302);
  EXPECT_EQ(refusal.msg, "User not logged in");
}

TEST_F(ApiAccountsTest, ChangePasswordChecksInOrder) {
  struct Case {
    std::string form;
    std::string msg;
  };
  // The second form has a wrong current password as well as an empty new one, and the answer is
  // about the new one: the current password is verified last. "short1" has only 6 characters and
  // "lettersonly" has no digit, so both break the password rule.
  const std::vector<Case> cases = {
      {"orgpwd=&newpwd=Better456", "Please enter your current password."},
      {"orgpwd=Wrong123&newpwd=", "Please enter a new password."},
      {"orgpwd=" + std::string(kPassword) + "&newpwd=short1", kPasswordRuleText},
      {"orgpwd=" + std::string(kPassword) + "&newpwd=lettersonly", kPasswordRuleText},
      {"orgpwd=Wrong123&newpwd=Better456", "Old password is incorrect."},
  };
  Browser browser;
  SignIn(browser, kOperator, "beta.example");
  const std::string hash = Stored(kOperator)->Password.value_or("");
  for (const Case& c : cases) {
    WebApiResult result =
        Call(browser, [&](ApiAccounts& api) { return api.ChangePassword(Form(c.form)); });
    EXPECT_EQ(result.code, 401) << c.form;
    EXPECT_EQ(result.msg, c.msg) << c.form;
  }
  // None of the refusals may have touched the stored hash.
  EXPECT_EQ(Stored(kOperator)->Password, hash);
}

TEST_F(ApiAccountsTest, ChangingThePasswordEndsTheAccountsOtherSessions) {
  Browser mine, other, admin;
  SignIn(mine, kOperator, "beta.example");
  SignIn(other, kOperator, "beta.example");
  // The administrator's session is the control: it belongs to another account and has to survive.
  SignIn(admin, kAdmin, "alpha.example", {"alpha.example"});

  WebApiResult result = Call(mine, [](ApiAccounts& api) {
    return api.ChangePassword(Form("orgpwd=" + std::string(kPassword) + "&newpwd=Better456"));
  });

  ASSERT_EQ(result.code, 200) << result.msg.value_or("");
  // Success has an empty message here, not the "success" of the other operations.
  EXPECT_EQ(result.msg, "");
  const SystemUser after = *Stored(kOperator);
  EXPECT_TRUE(after.Password->starts_with("pbkdf2-sha256$600000$"));
  // Verifies with an empty salt argument: a hash of the current form can be checked without the
  // account's Salt.
  EXPECT_TRUE(PasswordHash::Verify("Better456", *after.Password, "").matches);
  // The browser that changed the password stays signed in, while the account's other session ends.
  EXPECT_TRUE(SessionOf(mine));
  EXPECT_FALSE(SessionOf(other));
  EXPECT_TRUE(SessionOf(admin));
}

TEST_F(ApiAccountsTest, ResetPasswordRefusals) {
  // One key leads to an address without an account, the other to an empty address. Both are live,
  // so their refusals are not about age.
  reset_keys_.SetEx("RESETPWD_GONE", std::make_shared<std::string>("gone@example.com"), 7200);
  reset_keys_.SetEx("RESETPWD_EMPTY", std::make_shared<std::string>(""), 7200);
  struct Case {
    std::string form;
    std::string msg;
  };
  // A blank key is reported before the weak password, and a weak password before the key is looked
  // up: "ABC" was never stored, yet the answer is the password rule. GONE appears twice because
  // its first use spends the key even though no account is found, and the second then gets
  // "Invalid key."
  const std::vector<Case> cases = {
      {"key=&password=weak", "Invalid authorization key."},
      {"key=ABC&password=weak", kPasswordRuleText},
      {"key=UNKNOWN&password=Better456", "Invalid key."},
      {"key=EMPTY&password=Better456", "Invalid key."},
      {"key=GONE&password=Better456", "Account not found."},
      {"key=GONE&password=Better456", "Invalid key."},
  };
  Browser browser;
  for (const Case& c : cases) {
    WebApiResult result =
        Call(browser, [&](ApiAccounts& api) { return api.ResetPassword(Form(c.form)); });
    EXPECT_EQ(result.code, 500) << c.form;
    EXPECT_EQ(result.msg, c.msg) << c.form;
  }
}

TEST_F(ApiAccountsTest, AResetKeyWorksOnceWithinItsLifetime) {
  Browser signed_in;
  SignIn(signed_in, kOperator, "beta.example");
  // Two keys for the same account: the first is used up, the second stays unused until its
  // lifetime has passed.
  reset_keys_.SetEx("RESETPWD_KEY1", std::make_shared<std::string>(kOperator), 7200);
  reset_keys_.SetEx("RESETPWD_KEY2", std::make_shared<std::string>(kOperator), 7200);
  Browser anonymous;
  auto reset = [&](const std::string& key) {
    return Call(anonymous, [&](ApiAccounts& api) {
      return api.ResetPassword(Form("key=" + key + "&password=Better456"));
    });
  };

  WebApiResult first = reset("KEY1");
  ASSERT_EQ(first.code, 200) << first.msg.value_or("");
  EXPECT_EQ(first.msg, "");
  EXPECT_TRUE(
      PasswordHash::Verify("Better456", Stored(kOperator)->Password.value_or(""), "").matches);
  EXPECT_FALSE(SessionOf(signed_in)) << "a reset ends the account's sessions";
  // The password was already set with this key, so a second use is refused although its 7200 s are
  // not over.
  EXPECT_EQ(reset("KEY1").msg, "Invalid key.");

  // One second past the lifetime of 7200 s. The reset keys run on the wall clock, not on the
  // steady clock of the throttle.
  wall_now_ += std::chrono::seconds(7201);
  EXPECT_EQ(reset("KEY2").msg, "Invalid key.") << "older than 7200 s";
}

// Without a complete recovery setting nothing can be sent, and the answer says so.
TEST_F(ApiAccountsTest, RecoveryNeedsAConsoleUrlAndASafeServiceUrl) {
  struct Case {
    std::string settings;
    std::string msg;
  };
  // In turn: no console address, an empty service address, a console address without a scheme, and
  // a service address on plain http. The recovery tests below do use plain http, but to 127.0.0.1.
  const std::vector<Case> cases = {
      {R"("ServiceBaseUrl": "https://svc.example")", "Password reset is not configured."},
      {R"("ConsoleUrl": "https://console.example", "ServiceBaseUrl": "")",
       "Password reset is not configured."},
      {R"("ConsoleUrl": "console.example", "ServiceBaseUrl": "https://svc.example")",
       "Password reset is not configured."},
      {R"("ConsoleUrl": "https://console.example", "ServiceBaseUrl": "http://svc.example")",
       "Password reset is not configured."},
  };
  for (const Case& c : cases) {
    LoadSettings(c.settings);
    Browser browser;
    WebApiResult result = Call(browser, [](ApiAccounts& api) {
      return api.RetrievePassword(Form("email=" + std::string(kOperator)));
    });
    EXPECT_EQ(result.code, 500) << c.settings;
    EXPECT_EQ(result.msg, c.msg) << c.settings;
  }
  Browser browser;
  // The '+' decodes to a blank, which counts as no address. The incomplete settings of the last
  // case are still loaded, so the answer also shows that the address is checked before the
  // settings.
  WebApiResult empty =
      Call(browser, [](ApiAccounts& api) { return api.RetrievePassword(Form("email=+")); });
  EXPECT_EQ(empty.code, 500);
  EXPECT_EQ(empty.msg, "Please specify an Email address");
}

// Recovery through the rig's recovery service, on a channel of this test's own.
class ApiAccountsRecoveryTest : public ApiAccountsTest {
 protected:
  void SetUp() override {
    // Without the test server the test is skipped before anything is seeded, and its body does not
    // run.
    test_support::TestServer server("http-endpoint");
    if (!server.IsRunning())
      GTEST_SKIP() << "the http-endpoint test server is not running";
    ApiAccountsTest::SetUp();
    origin_ = "http://127.0.0.1:" + std::to_string(server.Port("HTTP_PORT"));
    static int runs = 0;
    // The process id keeps parallel runs apart, and the counter keeps the tests of one run apart,
    // so each test reads only its own requests.
    channel_ = "/recovery-" + std::to_string(::getpid()) + "-" + std::to_string(++runs);
    // The console address ends in a slash on purpose; the link checked below must still have just
    // one before "resetpassword.html".
    LoadSettings(R"("ConsoleUrl": "https://console.example:2000/", "ServiceBaseUrl": ")" + origin_ +
                 channel_ + "\"");
  }

  WebApiResult Retrieve(Browser& browser, const std::string& email) {
    return Call(browser, [&](ApiAccounts& api) {
      return api.RetrievePassword(Form("email=" + UrlEncode(email)));
    });
  }
  // What the service has been sent, once every waiting request went out.
  nlohmann::json Received() {
    // The requests are posted in the background, so reading the record before the poster is idle
    // could miss some of them.
    PasswordRecoveryPoster::Instance().WaitIdle();
    host::HttpRequest request;
    request.url = origin_ + "/report-control" + channel_;
    return nlohmann::json::parse(client_.Send(request).body);
  }
  void Answer(int status, const std::string& body) {
    // Sets the status and body with which the service answers later requests on this channel; 204
    // confirms the setting.
    host::HttpRequest request;
    request.method = "POST";
    request.url = origin_ + "/report-control" + channel_;
    request.body = nlohmann::json{{"status", status}, {"body", body}}.dump();
    ASSERT_EQ(client_.Send(request).status, 204);
  }

  std::string origin_;
  std::string channel_;
  host::HttpClient client_{host::HttpClientOptions{}};
};

TEST_F(ApiAccountsRecoveryTest, KnownAndUnknownAddressesGetTheSameAnswer) {
  test_support::SysLogCapture log;
  Browser browser;
  // The blanks and capitals are typed on purpose: the account must still be found, and the service
  // gets the stored address.
  WebApiResult known = Retrieve(browser, " Operator@Example.com ");
  WebApiResult unknown = Retrieve(browser, "nobody@example.com");

  // Compares the whole answers, so a difference in any field that told the two addresses apart
  // would fail.
  EXPECT_EQ(known.ToJson(), unknown.ToJson());
  EXPECT_EQ(known.code, 200);
  EXPECT_EQ(known.msg, "If the account exists, a reset link has been sent.");
  nlohmann::json sent = Received();
  // Two requests were made but only the known address led to a post.
  ASSERT_EQ(sent.size(), 1u) << sent.dump();
  EXPECT_EQ(sent[0]["path"], channel_ + "/d5ura/v1/Account/RetrivePassword");
  nlohmann::json body = nlohmann::json::parse(sent[0]["body"].get<std::string>());
  EXPECT_EQ(body["FullName"], "Name of operator@example.com");
  EXPECT_EQ(body["Email"], "operator@example.com");
  const std::string link = body["Url"];
  std::smatch match;
  // The link must be the console address, the page and a key of 64 upper-case hex digits, with
  // nothing after it. The group captures the key for the checks that follow.
  ASSERT_TRUE(std::regex_match(
      link, match,
      std::regex(R"(https://console\.example:2000/resetpassword\.html\?key=([0-9A-F]{64}))")))
      << link;
  const std::string key = match[1];
  // Whoever has the key can set the password, so it must not appear in the log.
  EXPECT_EQ(log.Text().find(key), std::string::npos) << log.Text();

  // The recorded link resets the password, once.
  auto reset = [&] {
    return Call(browser, [&](ApiAccounts& api) {
      return api.ResetPassword(Form("key=" + key + "&password=Better456"));
    });
  };
  EXPECT_EQ(reset().code, 200);
  EXPECT_EQ(reset().msg, "Invalid key.");
}

TEST_F(ApiAccountsRecoveryTest, OneAddressGetsFiveLinksInFifteenMinutes) {
  Browser browser;
  // All seven requests get the same 200, so the browser cannot tell that the last two sent
  // nothing.
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(Retrieve(browser, kOperator).code, 200);
  EXPECT_EQ(Received().size(), 5u);
  Browser other;
  // The same account from another address still gets a link, so the limit belongs to the address
  // that asks and not to the account.
  other.remote = "192.0.2.77:1";
  Retrieve(other, kOperator);
  steady_now_ += std::chrono::minutes(15);
  Retrieve(browser, kOperator);
  // Five from the first round, one from the other address, and one from the first address once its
  // 15 minutes are over.
  EXPECT_EQ(Received().size(), 7u);
}

TEST_F(ApiAccountsRecoveryTest, ServiceFailuresAreLoggedWithoutTheLink) {
  struct Case {
    int status;
    std::string body;
    std::string logged;
  };
  // Three ways to fail: an error status, a 200 whose body carries an error code, and a 200 whose
  // body is not JSON.
  const std::vector<Case> cases = {
      {500, "", "answered with an error status"},
      {200, R"({"code":9999,"msg":"mail down"})", "answered code 9999: mail down"},
      {200, "not json", "failed: "},
  };
  for (const Case& c : cases) {
    Answer(c.status, c.body);
    test_support::SysLogCapture log;
    // The three cases share the default address and send one request each, which stays below the
    // limit of five.
    Browser browser;
    // The browser gets the usual 200 even when the service fails; the failure shows only in the
    // log.
    EXPECT_EQ(Retrieve(browser, kOperator).code, 200);
    // This has to come before the log is read: Received waits for the background post, whose
    // failure is what gets logged.
    nlohmann::json sent = Received();
    ASSERT_FALSE(sent.empty());
    // The record keeps the requests of earlier cases, so the last entry is the one of this case.
    const std::string link = nlohmann::json::parse(sent.back()["body"].get<std::string>())["Url"];
    const std::string text = log.Text();
    EXPECT_NE(text.find("error|API | Accounts | RetrievePassword | "), std::string::npos) << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    // The last 64 characters of the link are the key, the part that must not reach the log.
    EXPECT_EQ(text.find(link.substr(link.size() - 64)), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace web::accounts_test
