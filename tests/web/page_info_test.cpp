// The page information routes as a page calls them: the name check before the login check,
// the sign-in page's states, the role levels of the settings pages, the overview's answer and
// the encrypted and expired form posts.
#include "web/api/common_controller.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "catalogue/ruv_key_val_storage.h"
#include "globals/ruv_globals_catalogue.h"
#include "tests/web/support_overview_site.h"
#include "web/api/domain_run_state.h"
#include "web/crypto/aes_managed_ctr.h"
#include "web/http/form_data.h"

namespace {

using catalogue::SystemUserRole;
using nlohmann::json;
using web_test::Exchange;
using web_test::OverviewSite;
using web_test::Parsed;

constexpr const char* kRoute = "/api/common/PageInfo";

// Calls the GET handler directly, without a server or router. A null session stands for a caller
// who has none.
json Get(OverviewSite& site, const std::string& query,
         const std::shared_ptr<web::Session>& session = nullptr) {
  Exchange exchange(site, "GET", kRoute + query, "", session);
  return Parsed(web::common_controller::PageInfo(exchange.Context()));
}

// The same for the POST handler, which takes the page name from the body. The body may be a plain
// form or the encrypted one.
json Post(OverviewSite& site, const std::string& body,
          const std::shared_ptr<web::Session>& session = nullptr) {
  Exchange exchange(site, "POST", kRoute, body, session);
  return Parsed(web::common_controller::PageInfoPost(exchange.Context()));
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for every three bytes begun, plus a closing NUL, so the
  // buffer needs one extra byte. For the 16-byte IV that is 4 * 6 + 1 = 25.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL: 24 for the IV. Without the cut, the NUL would end up
  // in the form value.
  text.resize(length);
  return text;
}

// The form as the console posts it once signed in: "iv" and "data" under the form key.
std::string EncryptedForm(const std::string& plain, const std::string& key) {
  const std::string iv = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\xff";
  // Base64 can contain "+", "/" and "=". In a form body a bare "+" reads as a space, so both
  // values must be URL-encoded.
  return "iv=" + web::UrlEncode(Base64(iv)) +
         "&data=" + web::UrlEncode(Base64(web::AesManagedCtr::Transform(key, iv, plain)));
}

// The defaults make a missing field show up as a failed comparison with the whole answer printed,
// instead of an exception that ends the test.
void ExpectAnswer(const json& answer, int code, const std::string& msg) {
  EXPECT_EQ(answer.value("code", 0), code) << answer.dump();
  EXPECT_EQ(answer.value("msg", ""), msg) << answer.dump();
}

// The site is left uninitialised and no session is given, so a setup or login check running first
// would answer 302. The 404 shows that the name is looked at before either, and that an empty name
// counts as a missing one.
TEST(PageInfoTest, MissingPageNameIsRefusedBeforeAnyLoginCheck) {
  OverviewSite site(OverviewSite::Options{.initialised = false});
  for (const char* query : {"", "?page=", "?other=overview"}) {
    SCOPED_TRACE(query);
    ExpectAnswer(Get(site, query), 404, "Invalid page name");
  }
  for (const char* body : {"", "page=", "other=overview"}) {
    SCOPED_TRACE(body);
    ExpectAnswer(Post(site, body), 404, "Invalid page name");
  }
}

// An encrypted body is useless without the session's form key, so it ends as 401 both when the
// session has lost its key and when there is no session. The plain marker gives the same answer
// even for the login page, which needs no sign-in. The marker's value is compared exactly: "TRUE"
// is ignored and the login page answers as usual.
TEST(PageInfoTest, ExpiredSessionMarkerIsRefusedWhateverThePage) {
  OverviewSite site;
  auto keyless = site.SignIn(SystemUserRole::SystemAdmin);
  // The user stays signed in; only the key needed to decrypt the body is taken away.
  keyless->Erase("SS_EncryptionKey");
  const std::string encrypted = EncryptedForm("page=overview", OverviewSite::kFormKey);
  ExpectAnswer(Post(site, encrypted, keyless), 401, "Session expired");
  ExpectAnswer(Post(site, encrypted), 401, "Session expired");
  ExpectAnswer(Post(site, "__session_expired=true&page=login"), 401, "Session expired");
  ExpectAnswer(Post(site, "__session_expired=TRUE&page=login"), 200, "success");
}

TEST(PageInfoTest, EncryptedPostAnswersForTheDecryptedPage) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  auto session = site.SignIn(SystemUserRole::DomainAdmin);
  // The exchange is kept in a variable, unlike in the Post helper, because the response's
  // compression flag is read after the call.
  Exchange exchange(site, "POST", kRoute,
                    EncryptedForm("page=setting_domain_users", OverviewSite::kFormKey), session);
  json answer = Parsed(web::common_controller::PageInfoPost(exchange.Context()));
  ExpectAnswer(answer, 200, "success");
  EXPECT_EQ(answer["data"]["role"], 90);
  EXPECT_EQ(answer["data"]["keyWords"]["encryptionKey"], OverviewSite::kFormKey);
  // An answer that carries the form key must not be compressed. The login page's answers and the
  // refusal for an unlisted domain carry none and stay compressible.
  EXPECT_FALSE(exchange.Response().compressible) << "the form key beside page text";
}

// The checks run in a fixed order: setup first, then sign-in. A signed-in user on a site that is
// not set up is therefore still sent to the setup wizard. A redirect puts the target path in
// "data" as a plain string, while a 200 puts an object there.
TEST(PageInfoTest, LoginPageTellsWhereToGoOrWhetherToShowTheCaptcha) {
  struct Case {
    const char* name;
    bool initialised;
    bool signed_in;
    bool show_captcha;
    int code;
    const char* msg;
    json data;
  };
  const Case cases[] = {
      {"before setup", false, false, false, 302, "Not initialized", "/setup_wizard.html"},
      {"before setup, signed in", false, true, false, 302, "Not initialized", "/setup_wizard.html"},
      {"signed out", true, false, false, 200, "success", json{{"showCaptcha", false}}},
      {"after a refused sign-in", true, false, true, 200, "success", json{{"showCaptcha", true}}},
      {"signed in", true, true, false, 302, "User has logged in", "/overview.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverviewSite site(OverviewSite::Options{.initialised = c.initialised});
    std::shared_ptr<web::Session> session;
    if (c.signed_in)
      session = site.SignIn(SystemUserRole::SystemAdmin);
    if (c.show_captcha) {
      // This session exists but has no user. The expected 200 shows that having a session is not
      // the same as being signed in, and that the captcha flag is read from the session.
      session = site.Sessions().Create();
      session->Set("showCaptcha", true);
    }
    Exchange exchange(site, "GET", std::string(kRoute) + "?page=login", "", session);
    json answer = Parsed(web::common_controller::PageInfo(exchange.Context()));
    ExpectAnswer(answer, c.code, c.msg);
    EXPECT_EQ(answer["data"], c.data);
    EXPECT_TRUE(exchange.Response().compressible);
  }
}

// When "page" is repeated, the last value decides. With login last, a signed-out caller gets 200;
// with overview last, the same caller is turned away with 302.
TEST(PageInfoTest, QueryPageIsItsLastValue) {
  OverviewSite site;
  ExpectAnswer(Get(site, "?page=overview&page=login"), 200, "success");
  ExpectAnswer(Get(site, "?page=login&page=overview"), 302, "User not logged in");
}

// The system settings pages need role 99 and the domain settings pages need 90, so 90 opens
// "setting_domain_users" but not "setting_system_smtp". "licenses" is open to role 80. A role that
// is too low gets a redirect to the overview, not an error page.
TEST(PageInfoTest, SettingsPagesSendTooLowARoleBackToTheOverview) {
  struct Case {
    int role;
    const char* page;
    bool allowed;
  };
  const Case cases[] = {
      {80, "setting_system", false},
      {90, "setting_system", false},
      {99, "setting_system", true},
      {90, "setting_system_smtp", false},
      {90, "setting_system_throttling", false},
      {99, "setting_system_throttling", true},
      {80, "setting_domain_users", false},
      {90, "setting_domain_users", true},
      {80, "setting_domain_drives", false},
      {90, "setting_domain_drives", true},
      {80, "setting_domain_backup", false},
      {99, "setting_domain_backup", true},
      {80, "licenses", true},
      {80, "Overview", true},
      {80, "Setting_System", true},
  };
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.role) + " " + c.page);
    auto session = site.SignIn(static_cast<SystemUserRole>(c.role));
    json answer = Get(site, std::string("?page=") + c.page, session);
    if (!c.allowed) {
      ExpectAnswer(answer, 302, "Permission denied");
      EXPECT_EQ(answer["data"], "/overview.html");
      // A refusal has a string in "data", and looking up "role" in a string would throw, so the
      // checks below are for allowed pages only.
      continue;
    }
    ExpectAnswer(answer, 200, "success");
    EXPECT_EQ(answer["data"]["role"], c.role);
    EXPECT_EQ(answer["data"]["keyWords"]["domain"], "EXAMPLE.COM");
    // The figures depend on the exact name: "Overview" with a capital is answered like an ordinary
    // page and gets no "paraKey".
    EXPECT_FALSE(answer["data"].contains("paraKey")) << "only the page \"overview\" gets figures";
  }
}

TEST(PageInfoTest, SignedInPagesNeedTheLoginFirst) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  json signed_out = Get(site, "?page=overview");
  ExpectAnswer(signed_out, 302, "User not logged in");
  EXPECT_EQ(signed_out["data"], "/login.html");
  // The session's current domain, other.org, is missing from its own list of domains. That alone
  // gives 403, even for a system administrator and on a page other than the overview.
  auto elsewhere = site.SignIn(SystemUserRole::SystemAdmin, "other.org", {"example.com"});
  ExpectAnswer(Get(site, "?page=licenses", elsewhere), 403, "Permission denied");
}

// Here gone.org is in the session's list, so the check that fails in the test above passes. The
// domain was never added to the site, though, and the overview refuses it with its own message and
// without "data".
TEST(PageInfoTest, OverviewOfADomainNoLongerListedIsRefused) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  auto session = site.SignIn(SystemUserRole::SystemAdmin, "gone.org", {"example.com", "gone.org"});
  Exchange exchange(site, "GET", std::string(kRoute) + "?page=overview", "", session);
  json answer = Parsed(web::common_controller::PageInfo(exchange.Context()));
  ExpectAnswer(answer, 403, "You don't have permission to access this domain.");
  EXPECT_FALSE(answer.contains("data"));
  EXPECT_TRUE(exchange.Response().compressible) << "the refusal carries no form key";
}

TEST(PageInfoTest, OverviewCarriesItsFiguresHeaderAndParameters) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  // The domain is signed in with mixed case but comes back as "EXAMPLE.COM" in the answer.
  auto session = site.SignIn(SystemUserRole::DomainOperator, "Example.com", {"Example.com"});
  Exchange exchange(site, "GET", std::string(kRoute) + "?page=overview", "", session);
  json answer = Parsed(web::common_controller::PageInfo(exchange.Context()));
  ExpectAnswer(answer, 200, "success");
  const json& data = answer["data"];
  EXPECT_EQ(data["role"], 80);
  EXPECT_EQ(data["paraKey"]["domain"], "EXAMPLE.COM");
  // A search with rfind limited to position 0 is a starts-with test: only the beginning of the
  // chart text is pinned, with zero bytes of contacts.
  EXPECT_EQ(data["paraKey"]["pieChartData"].get<std::string>().rfind(
                R"([{"label": "Contacts: 0 Byte", "value": 0, )", 0),
            0u);
  // The reference is const, so a lookup cannot insert a missing key and upset the count of words
  // checked below.
  const json& words = data["keyWords"];
  EXPECT_FALSE(words.contains("pieChartData")) << "moved into the parameters";
  EXPECT_FALSE(words.contains("lowDiskSpace"));
  EXPECT_EQ(words["isRunning"], "0");
  EXPECT_EQ(words["remainMinutes"], " - ");
  EXPECT_EQ(words["recentHistories"], " \n");
  EXPECT_EQ(words["totalUsers"], "0 / 0");
  EXPECT_EQ(words["currDomain"], "EXAMPLE.COM");
  EXPECT_EQ(words["role"], "DomainOperator");
  EXPECT_EQ(words["encryptionKey"], OverviewSite::kFormKey);
  // Pins the whole set of words, so adding or removing one in the answer means changing this
  // number too.
  EXPECT_EQ(words.size(), 19u) << words.dump();
  EXPECT_FALSE(exchange.Response().compressible);
}

// The same request is made before and after the run state changes, so only that state can explain
// the difference. The warning word appears here because a warning is stored; in the test above it
// is absent.
TEST(PageInfoTest, OverviewShowsARunningBackupAndTheLowDiskSpaceWarning) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain,
                 [](catalogue::DomainInfo& info) { info.BakCrontab = "0 12 * * *"; });
  auto session = site.SignIn(SystemUserRole::SystemAdmin);
  host::RuvGlobalsCatalogue::KeyValStorage().Set(catalogue::RuvVariables::LowDiskSpaceWarning, "",
                                                 std::string("Out of disk space"));
  json idle = Get(site, "?page=overview", session)["data"]["keyWords"];
  EXPECT_EQ(idle["isRunning"], "0");
  // Unlike the status channel's text, this one keeps " 0 minute(s)" after whole hours.
  EXPECT_EQ(idle["remainMinutes"], "Next backup will start in 2 hour(s) 0 minute(s)");
  EXPECT_EQ(idle["lowDiskSpace"], "Out of disk space");
  // An update with 0 is already enough to count as running: the flag turns to "1" and the waiting
  // text replaces the countdown, although the crontab is still set.
  web::DomainRunState::Update(OverviewSite::kDomain, 0);
  json running = Get(site, "?page=overview", session)["data"]["keyWords"];
  EXPECT_EQ(running["isRunning"], "1");
  EXPECT_EQ(running["remainMinutes"], "Backing up, please wait...");
}

}  // namespace
