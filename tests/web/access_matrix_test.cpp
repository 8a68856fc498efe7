// Every route of the web API against every kind of caller: signed out, before set-up, each
// role, and an account of another domain. A refused caller gets the login check's envelope and
// nothing runs; an admitted one gets past it. Later areas add their routes to kRoutes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/support_router.h"

namespace web::access_matrix_test {
namespace {

using catalogue::SystemUserRole;
using web_test::OverviewSite;
using web_test::RouterRig;

// A route's level: none, any signed-in caller whatever its role and domains, or a role.
constexpr int kNoCheck = 0;
// Lower than every number RoleOf returns, so the role comparison never refuses such a route, and
// the domain rule, which asks for a level above this one, skips it.
constexpr int kSignedIn = 1;

// `level` is a minimum: 80 admits operators (80), admins (90) and system admins (99), while 99
// admits system admins only.
struct RouteCase {
  const char* method;
  const char* path;
  int level;
  const char* body = "";
};

const std::vector<RouteCase> kRoutes = {
    {"GET", "/api/common/PageInfo?page=overview", 80},
    {"GET", "/api/common/PageInfo?page=history_backup", 80},
    {"POST", "/api/common/PageInfo", 80, "page=overview"},
    {"POST", "/api/common/BackupNow", 80},
    {"GET", "/api/common/CancelNow", 80},
    {"POST", "/api/account/ChangePassword", 80},
    {"GET", "/api/account/Logout", kSignedIn},
    {"POST", "/api/account/SwitchDomain", 80},
    {"POST", "/api/account/GetAccounts", 99},
    {"POST", "/api/account/GetAccount", 99},
    {"POST", "/api/account/DelAccount", 99},
    {"POST", "/api/account/SaveAccount", 99},
    {"POST", "/api/history/GetBackupHistory", 80},
    {"GET", "/api/history/GetBackupDetails", 80, "bid=1"},
    {"POST", "/api/history/GetBackupErrors", 80, "bid=1"},
    {"POST", "/api/history/GetRestoreHistory", 80},
    {"POST", "/api/history/GetRestoreDetails", 80, "tid=1"},
    {"POST", "/api/account/Login", kNoCheck},
    {"POST", "/api/account/RetrievePassword", kNoCheck},
    {"POST", "/api/account/ResetPassword", kNoCheck},
    {"POST", "/api/wizard/AddNewDomain", 99},
    {"GET", "/api/wizard/WizardWelcome", kNoCheck},
    {"POST", "/api/wizard/WizardStorage", kNoCheck},
    {"GET", "/api/wizard/GetFreeSpace?dir=/", kNoCheck},
    {"GET", "/api/wizard/WizardCreateFolder?dir=/&newfolder=x", kNoCheck},
    {"POST", "/api/wizard/WizardDomain", kNoCheck},
    {"POST", "/api/wizard/WizardGrantAccess", kNoCheck},
    {"GET", "/api/wizard/WizardGetUsers?orgPath=TOTAL", kNoCheck},
    {"POST", "/api/wizard/WizardSaveUsers", kNoCheck},
    {"POST", "/api/wizard/WizardFinish", kNoCheck},
};

// OtherDomain is a system admin by role, so only its domain can get it refused.
enum class Caller { SignedOut, Operator, Admin, SystemAdmin, OtherDomain };

struct CallerCase {
  Caller caller;
  const char* name;
};

const CallerCase kCallers[] = {{Caller::SignedOut, "signed out"},
                               {Caller::Operator, "domain operator"},
                               {Caller::Admin, "domain admin"},
                               {Caller::SystemAdmin, "system admin"},
                               {Caller::OtherDomain, "another domain's admin"}};

// Signs in anew on each call; a null session stands for the signed-out caller.
std::shared_ptr<Session> SessionFor(OverviewSite& site, Caller caller) {
  switch (caller) {
    case Caller::SignedOut:
      return nullptr;
    case Caller::Operator:
      return site.SignIn(SystemUserRole::DomainOperator);
    case Caller::Admin:
      return site.SignIn(SystemUserRole::DomainAdmin);
    case Caller::SystemAdmin:
      return site.SignIn(SystemUserRole::SystemAdmin);
    case Caller::OtherDomain:
      return site.SignIn(SystemUserRole::SystemAdmin, OverviewSite::kDomain, {"other.com"});
  }
  return nullptr;
}

// SignedOut and OtherDomain fall into the default 99 as well, so the number alone must not decide
// for them: the matrix test handles the first in an earlier branch and the second by its domain
// condition.
int RoleOf(Caller caller) {
  switch (caller) {
    case Caller::Operator:
      return 80;
    case Caller::Admin:
      return 90;
    default:
      return 99;
  }
}

// The token is sent so that only the login check decides.
const std::string kToken = std::string("X-CSRF-Token: ") + OverviewSite::kFormKey;

// Sends each route once per caller and works out the expected outcome from the route's level, the
// caller's role number and its domain.
TEST(AccessMatrixTest, EveryRouteAdmitsOnlyItsCallers) {
  OverviewSite site;
  site.AddDomain(OverviewSite::kDomain);
  RouterRig rig(site);
  for (const RouteCase& route : kRoutes) {
    for (const CallerCase& caller : kCallers) {
      SCOPED_TRACE(std::string(route.method) + " " + route.path + " by " + caller.name);
      // A fresh session for each pair, so that a route that ends or changes its session, such as
      // Logout, cannot affect the next request.
      auto session = SessionFor(site, caller.caller);
      HttpResponse response = rig.Send(route.method, route.path, session, route.body, kToken);
      // Refusals also travel as HTTP 200; the verdict is in the envelope's code and msg.
      ASSERT_EQ(response.status, 200) << response.body;
      nlohmann::json envelope = RouterRig::Envelope(response);
      ASSERT_TRUE(envelope.is_object()) << response.body;
      int code = envelope["code"];
      std::string msg = envelope.value("msg", "");
      // These routes may still fail for reasons of their own, so only the login check's two
      // messages are ruled out.
      if (route.level == kNoCheck) {
        EXPECT_NE(msg, "User not logged in");
        EXPECT_NE(msg, "Permission denied");
        continue;
      }
      // This has to come before the role comparison, where a signed-out caller would count as 99
      // and pass.
      if (caller.caller == Caller::SignedOut) {
        EXPECT_EQ(code, 302);
        EXPECT_EQ(msg, "User not logged in");
        EXPECT_EQ(envelope["data"], "/login.html");
      } else if ((caller.caller == Caller::OtherDomain && route.level > kSignedIn) ||
                 RoleOf(caller.caller) < route.level) {
        // An admin on a level 99 route lands here, as 90 < 99. The other domain's admin lands here
        // from level 80 up, but not on Logout, where 1 > 1 is false and 99 < 1 is false.
        EXPECT_EQ(code, 403);
        EXPECT_EQ(msg, "Permission denied");
      } else {
        // The code is not checked, since an admitted request may still be answered with the
        // route's own error.
        EXPECT_NE(msg, "Permission denied");
        EXPECT_NE(msg, "User not logged in");
      }
    }
  }
}

TEST(AccessMatrixTest, BeforeSetUpEveryCheckedRouteSendsToTheWizard) {
  OverviewSite site(OverviewSite::Options{.initialised = false});
  RouterRig rig(site);
  for (const RouteCase& route : kRoutes) {
    if (route.level == kNoCheck)
      continue;
    SCOPED_TRACE(std::string(route.method) + " " + route.path);
    // The highest role, so that a refusal can come only from the missing set-up, which must win
    // even over a valid session.
    auto session = site.SignIn(SystemUserRole::SystemAdmin);
    nlohmann::json envelope =
        RouterRig::Envelope(rig.Send(route.method, route.path, session, route.body, kToken));
    EXPECT_EQ(envelope["code"], 302);
    EXPECT_EQ(envelope["msg"], "Not initialized");
    EXPECT_EQ(envelope["data"], "/setup_wizard.html");
  }
}

}  // namespace
}  // namespace web::access_matrix_test
