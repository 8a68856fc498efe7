// Forged requests: a signed-in session's API requests need its form key in X-CSRF-Token (but
// the GETs that change nothing), and no request from another site is served. A refusal is a 403
// envelope and changes nothing.
#include <gtest/gtest.h>

#include "host/ruv_globals.h"
#include "tests/web/support_router.h"

namespace web::csrf_test {
namespace {

using catalogue::SystemUserRole;
using web_test::OverviewSite;
using web_test::RouterRig;

// Sends requests through the router and checks which are turned away before they take effect.
// Signed-in cases vary the token header and the route, signed-out ones the headers that tell where
// a request comes from. A refusal has to show both in the HTTP status and in the envelope's code.
// What must not have happened is then read from the session, which still holds its user, or from
// the response, which sets no cookie.
const std::string kToken = std::string("X-CSRF-Token: ") + OverviewSite::kFormKey;

TEST(CsrfTest, SignedInRequestsNeedTheSessionsToken) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  RouterRig rig(site);
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::string headers;
    bool refused;
  };
  // The method alone does not decide: PageInfo passes without a token as a GET but not as a POST,
  // while BackupNow, Logout and GetAccounts need one even as a GET. A new route that changes
  // something on a GET belongs in this table.
  const Case cases[] = {
      {"logout without token (an ANY route)", "GET", "/api/account/Logout", "", true},
      {"logout with a wrong token", "POST", "/api/account/Logout",
       "X-CSRF-Token: 0123456789abcdef0123456789ABCDEX", true},
      {"logout with an empty token", "POST", "/api/account/Logout", "X-CSRF-Token: ", true},
      {"accounts without token", "GET", "/api/account/GetAccounts", "", true},
      {"page information (a GET that changes nothing)", "GET", "/api/common/PageInfo?page=overview",
       "", false},
      {"page information posted", "POST", "/api/common/PageInfo", "", true},
      {"backup history without token (an ANY route)", "GET", "/api/history/GetBackupHistory", "",
       true},
      {"restore history with its token", "POST", "/api/history/GetRestoreHistory", kToken, false},
      {"logout with its token", "POST", "/api/account/Logout", kToken, false},
      {"adding a domain without token", "POST", "/api/wizard/AddNewDomain", "", true},
      {"adding a domain with its token", "POST", "/api/wizard/AddNewDomain", kToken, false},
      {"a wizard step without token", "POST", "/api/wizard/WizardStorage", "", true},
      {"backup now without token (a GET that changes something)", "GET", "/api/common/BackupNow",
       "", true},
      {"cancel without token", "POST", "/api/common/CancelNow", "", true},
      {"cancel with its token", "POST", "/api/common/CancelNow", kToken, false},
      {"the wizard's finish without token", "POST", "/api/wizard/WizardFinish", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case signs in anew, because the logout with its token ends the session it runs in and
    // would spoil the cases after it.
    auto session = site.SignIn(SystemUserRole::SystemAdmin);
    HttpResponse response = rig.Send(c.method, c.target, session, "", c.headers);
    nlohmann::json envelope = RouterRig::Envelope(response);
    if (c.refused) {
      EXPECT_EQ(response.status, 403);
      EXPECT_EQ(envelope["code"], 403);
      EXPECT_TRUE(session->Get(host::RuvGlobals::SS_CurrentUser).has_value())
          << "a refused logout signs nobody out";
    } else {
      // Both are checked because an envelope can carry an error code under HTTP status 200, as the
      // last test of these shows.
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(envelope["code"], 200) << response.body;
    }
  }
}

// Whatever left a signed-in session without its form key, no request of it passes unchecked.
TEST(CsrfTest, ASignedInSessionWithoutAFormKeyIsRefused) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  RouterRig rig(site);
  // The second header sends an empty token. Compared with a missing key read as empty text, it
  // would match, so a missing key has to be refused by itself.
  for (const std::string& headers : {std::string(), std::string("X-CSRF-Token: ")}) {
    SCOPED_TRACE(headers);
    auto session = site.SignIn(SystemUserRole::SystemAdmin);
    // Only the form key goes. The user stays in the session, so the request still counts as signed
    // in.
    session->Erase(host::RuvGlobals::SS_EncryptionKey);
    HttpResponse response = rig.Send("POST", "/api/account/Logout", session, "", headers);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(RouterRig::Envelope(response)["code"], 403);
    EXPECT_TRUE(session->Get(host::RuvGlobals::SS_CurrentUser).has_value());
  }
}

TEST(CsrfTest, RequestsFromAnotherSiteAreRefusedSignedInOrNot) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  RouterRig rig(site);
  struct Case {
    const char* name;
    std::string headers;
    bool refused;
  };
  // An origin is scheme, host and port together, so port 2001 is foreign to a server at port 2000.
  // A sibling's same-site fetch is refused too, and a request with neither header is let through.
  const Case cases[] = {
      {"another origin", "Origin: https://evil.example", true},
      {"same host, other port", "Origin: http://127.0.0.1:2001", true},
      {"cross-site fetch", "Sec-Fetch-Site: cross-site", true},
      {"same-site fetch from a sibling", "Sec-Fetch-Site: same-site", true},
      {"this origin", "Origin: http://127.0.0.1:2000", false},
      {"same-origin fetch", "Sec-Fetch-Site: same-origin", false},
      {"no origin at all", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response =
        rig.Send("POST", "/api/account/Login", nullptr,
                 std::string("email=") + c.name + "%40b.c&password=x", c.headers);
    nlohmann::json envelope = RouterRig::Envelope(response);
    if (c.refused) {
      EXPECT_EQ(response.status, 403);
      EXPECT_EQ(envelope["code"], 403);
      EXPECT_TRUE(response.Get("Set-Cookie").empty()) << "no session is made for a forged request";
    } else {
      // Only the status counts here: it shows that the request reached the login, whether or not
      // the login accepted these credentials.
      EXPECT_EQ(response.status, 200);
    }
  }
}

TEST(CsrfTest, SignedOutRequestsNeedNoToken) {
  OverviewSite site;
  RouterRig rig(site);
  HttpResponse response = rig.Send("POST", "/api/account/Login", nullptr, "email=&password=");
  EXPECT_EQ(response.status, 200);
  // This 403 is the login's own answer to empty fields, as the message shows. A request refused as
  // forged would have HTTP status 403 as well.
  EXPECT_EQ(RouterRig::Envelope(response)["code"], 403);
  EXPECT_EQ(RouterRig::Envelope(response)["msg"], "Please specify the login email and password.");
}

}  // namespace
}  // namespace web::csrf_test
