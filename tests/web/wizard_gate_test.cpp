// The setup wizard's gate: who may reach it (the socket's peer against the machine's
// interfaces), the set-up code every first-set-up call carries, the wizard's windows, and that a
// server whose settings file records set-up is never reopened (no "db=1" bypass, not by a
// missing catalogue folder, not by a cleared in-memory flag).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>

#include "host/ruv_globals.h"
#include "host/setup_code.h"
#include "tests/support/temp_folder.h"
#include "tests/web/support_wizard.h"
#include "web/api/api_setup_wizard.h"
#include "web/api/setup_code_throttle.h"
#include "web/api/wizard_origin.h"

namespace web {
namespace {

using catalogue::SystemUserRole;
using web_test::MultipartBody;
using web_test::OverviewSite;
using web_test::WizardRig;

// Builds an interface prefix from IPv6 text. The defaults describe an ordinary interface that is
// up and is no tunnel, so a case spells out a flag just where it departs from that.
InterfacePrefix Prefix(const char* address, int length, bool up = true, bool tunnel = false) {
  InterfacePrefix prefix;
  inet_pton(AF_INET6, address, prefix.address.data());
  prefix.prefix_length = length;
  prefix.up = up;
  prefix.tunnel = tunnel;
  return prefix;
}

struct OriginCase {
  const char* address;
  // The machine's own prefixes. They decide for global IPv6 addresses; the private and loopback
  // cases pass with an empty list.
  std::vector<InterfacePrefix> interfaces;
  // The answer expected while the second argument of IsWizardOriginAllowed is false.
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter; without it
// a failing case would be shown as raw bytes.
void PrintTo(const OriginCase& origin, std::ostream* out) {
  *out << origin.address << " over " << origin.interfaces.size() << " interface prefixes";
}

class WizardGateOriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(WizardGateOriginTest, AdmitsOnlyTheLocalNetwork) {
  const OriginCase& origin = GetParam();
  EXPECT_EQ(IsWizardOriginAllowed(origin.address, false, origin.interfaces), origin.allowed);
  // With the flag set the origin no longer matters: even "not an address" is admitted.
  EXPECT_TRUE(IsWizardOriginAllowed(origin.address, true, origin.interfaces));
}

// A /64 compares the first four groups, so 2001:db8:1:2::99 matches it and 2001:db8:1:3::99 does
// not.
const std::vector<InterfacePrefix> kLan = {Prefix("2001:db8:1:2::10", 64)};

INSTANTIATE_TEST_SUITE_P(
    Origins, WizardGateOriginTest,
    testing::Values(
        OriginCase{"127.0.0.1", {}, true}, OriginCase{"::1", {}, true},
        OriginCase{"10.1.2.3", {}, true}, OriginCase{"172.16.0.1", {}, true},
        OriginCase{"172.31.255.255", {}, true}, OriginCase{"192.168.1.1", {}, true},
        OriginCase{"172.15.0.1", {}, false}, OriginCase{"172.32.0.1", {}, false},
        OriginCase{"169.254.1.1", {}, false}, OriginCase{"8.8.8.8", {}, false},
        OriginCase{"::ffff:192.168.1.5", {}, true}, OriginCase{"::ffff:8.8.8.8", {}, false},
        OriginCase{"fe80::1", {}, true}, OriginCase{"fe80::1%eth0", {}, true},
        OriginCase{"fd12::1", {}, true},
        // A global address on the interface's /64 is a neighbour; one outside it is not.
        OriginCase{"2001:db8:1:2::99", kLan, true}, OriginCase{"2001:db8:1:3::99", kLan, false},
        // A 6to4 tunnel's /16 would admit every 6to4 address of the Internet.
        OriginCase{"2002:c000:0204::1", {Prefix("2002:0a00:0001::1", 16, true, true)}, false},
        OriginCase{"2002:c000:0204::1", {Prefix("2002:0a00:0001::1", 16)}, false},
        OriginCase{"2001:db8:1:2::99", {Prefix("2001:db8:1:2::10", 64, true, true)}, false},
        OriginCase{"2001:db8:1:2::99", {Prefix("2001:db8:1:2::10", 64, false)}, false},
        OriginCase{"2001:db8:1:2::1:99", {Prefix("2001:db8:1:2::10", 120)}, false},
        OriginCase{"2001:db8:1:2::10", {Prefix("2001:db8:1:2::10", 128)}, true},
        OriginCase{"not an address", kLan, false}));

// A fresh wizard over an installation that is not set up.
class WizardGateTest : public testing::Test {
 protected:
  WizardGateTest() : site_(OverviewSite::Options{.initialised = false}), wizard_(site_) {}

  // Gives a session in which the wizard is open. The check does not stop the test, so if the
  // welcome fails its envelope is printed first and the caller's own checks follow.
  std::shared_ptr<Session> Started() {
    auto session = site_.Sessions().Create();
    nlohmann::json welcome = wizard_.Envelope("GET", "/api/wizard/WizardWelcome", session);
    EXPECT_EQ(welcome["code"], 200) << welcome.dump();
    return session;
  }
  // A step that runs the common check and then answers something of its own.
  int FreeSpaceCode(const std::shared_ptr<Session>& session) {
    // Names the site's data folder, so a result other than 200 comes from the gate and not from a
    // bad folder.
    nlohmann::json answer =
        wizard_.Envelope("GET", "/api/wizard/GetFreeSpace?dir=" + site_.DataPath(), session);
    return answer["code"];
  }
  // Moves the start mark in the session into the past, which tests the window without waiting. It
  // overwrites whatever mark an earlier call left.
  void StartedSecondsAgo(const std::shared_ptr<Session>& session, int seconds) {
    host::DateTime then = host::DateTime::Now();
    then.clock -= std::chrono::seconds(seconds);
    session->Set(ApiSetupWizard::WizardStartAt, then);
  }

  // Must stay declared before wizard_, which is built from it; members are initialised in this
  // order.
  OverviewSite site_;
  WizardRig wizard_;
};

TEST_F(WizardGateTest, WelcomeOpensTheWizardWithTheSetupCode) {
  auto session = site_.Sessions().Create();
  nlohmann::json welcome = wizard_.Envelope("GET", "/api/wizard/WizardWelcome", session);
  ASSERT_EQ(welcome["code"], 200) << welcome.dump();
  EXPECT_EQ(welcome["msg"], "ok");
  EXPECT_EQ(welcome["data"]["isAddingDomain"], false);
  // Just the end of each path is compared, because what comes before it depends on the machine.
  EXPECT_TRUE(welcome["data"]["indexpath"].get<std::string>().ends_with("rarozurid/index"));
  EXPECT_TRUE(welcome["data"]["datapath"].get<std::string>().ends_with("rarozurid/data"));
  // The welcome also marks the session as started, so the next step passes the common check.
  EXPECT_EQ(FreeSpaceCode(session), 200);
}

TEST_F(WizardGateTest, CallsWithoutTheRightCodeAreRefused) {
  auto session = Started();
  // Has the length and grouping of a real code, 26 characters with six hyphens, so it is refused
  // for its value and not for its shape.
  const std::string wrong = "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA";
  const std::string empty;
  for (const std::string* code : {&wrong, &empty}) {
    nlohmann::json answer = web_test::RouterRig::Envelope(wizard_.Call(
        "GET", "/api/wizard/GetFreeSpace?dir=" + site_.DataPath(), session, nullptr, code));
    EXPECT_EQ(answer["code"], 5002) << answer.dump();
  }
  // The code in the URL counts for nothing.
  nlohmann::json in_url = web_test::RouterRig::Envelope(wizard_.Router().Send(
      "GET", std::string("/api/wizard/GetFreeSpace?dir=/tmp&code=") + WizardRig::kCode, session));
  // This request goes through the plain router with the right code in its query, and still gets
  // the answer for a wrong code.
  EXPECT_EQ(in_url["code"], 5002);
  // Lower case and without hyphens is the same code.
  std::string typed = "abcdefghjklmnpqrstuvwxyz23";
  nlohmann::json loose = web_test::RouterRig::Envelope(wizard_.Call(
      "GET", "/api/wizard/GetFreeSpace?dir=" + site_.DataPath(), session, nullptr, &typed));
  // At most three refusals come before this call, too few for the throttle to make the client
  // wait, so the result depends on the code alone.
  EXPECT_EQ(loose["code"], 200) << loose.dump();
}

TEST_F(WizardGateTest, TenWrongCodesMakeTheClientWaitEvenWithTheRightOne) {
  auto session = Started();
  const std::string wrong = "BBBB";
  // Uses up every free guess; the last of these failures is the one that starts the wait.
  for (int i = 0; i < SetupCodeThrottle::kFreeGuesses; ++i)
    wizard_.Call("GET", "/api/wizard/GetFreeSpace?dir=/tmp", session, nullptr, &wrong);
  // Sends the right code, straight after the loop because the first wait lasts one second. The
  // envelope's code is 5002, the same as for a wrong guess, so the word "Wait" in the message is
  // what shows that the throttle answered.
  nlohmann::json answer = wizard_.Envelope("GET", "/api/wizard/GetFreeSpace?dir=/tmp", session);
  EXPECT_EQ(answer["code"], 5002);
  EXPECT_NE(answer["msg"].get<std::string>().find("Wait"), std::string::npos) << answer.dump();
}

TEST(SetupCodeThrottleTest, WaitsDoubleFromTheTenthWrongCode) {
  auto now = std::chrono::steady_clock::time_point{};
  // The throttle reads the time through this callback, which holds now by reference, so adding to
  // now moves its clock without sleeping.
  SetupCodeThrottle throttle([&now] { return now; });
  // Stops one short of the limit: nine failures cost nothing, the tenth costs 1 second and the
  // eleventh 2.
  for (int i = 0; i < SetupCodeThrottle::kFreeGuesses - 1; ++i)
    throttle.RecordFailure("10.0.0.1");
  EXPECT_EQ(throttle.SecondsToWait("10.0.0.1"), 0);
  throttle.RecordFailure("10.0.0.1");
  EXPECT_EQ(throttle.SecondsToWait("10.0.0.1"), 1);
  throttle.RecordFailure("10.0.0.1");
  EXPECT_EQ(throttle.SecondsToWait("10.0.0.1"), 2);
  // Failures are counted for each address apart, so another client is not held up.
  EXPECT_EQ(throttle.SecondsToWait("10.0.0.2"), 0);
  now += std::chrono::seconds(2);
  EXPECT_EQ(throttle.SecondsToWait("10.0.0.1"), 0);
  throttle.RecordSuccess("10.0.0.1");
  // After a success the count starts afresh, so this is a first failure and costs nothing. Had the
  // count gone on, it would be the twelfth and the wait would double again to 4 seconds.
  throttle.RecordFailure("10.0.0.1");
  EXPECT_EQ(throttle.SecondsToWait("10.0.0.1"), 0);
}

TEST(SetupCodeTest, GeneratedCodesCarry128BitsInGroups) {
  host::SetupCode code = host::SetupCode::Generate();
  // At five bits a character, 128 bits need 26 characters, since 25 hold just 125. Groups of four
  // split them into six full groups and a pair, joined by six hyphens, which makes 32 in all.
  EXPECT_EQ(code.Text().size(), 26u + 6u) << code.Text();
  EXPECT_TRUE(code.Matches(code.Text()));
  EXPECT_FALSE(code.Matches(host::SetupCode::Generate().Text()));
  // Cuts the last two of the 32 characters; a correct beginning is not enough to match.
  EXPECT_FALSE(code.Matches(code.Text().substr(0, 30)));
}

TEST(SetupCodeTest, TheFileIsTheServersAlone) {
  test_support::TempFolder folder;
  const std::string path =
      host::SetupCode::FilePathBeside((folder.Path() / "appsettings.json").string());
  host::SetupCode code = host::SetupCode::Generate();
  code.WriteFile(path);
  // The second write meets the file left by the first, so it has to replace it and still end with
  // the same permissions.
  code.WriteFile(path);
  // Compares the whole permission set, so any right for the group or for others fails the test, as
  // does a missing one for the owner.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string line;
  std::getline(std::ifstream(path), line);
  EXPECT_EQ(line, code.Text());
  // Current and the file belong together: Install records both the code and its path, and Retire
  // uses that path to delete the file while it clears the code. The state is static, so the test
  // also ends with no code installed.
  host::SetupCode::Install(std::make_shared<const host::SetupCode>(code), path);
  host::SetupCode::Retire();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(host::SetupCode::Current(), nullptr);
}

TEST_F(WizardGateTest, TheWindowSlidesForAnHourAfterTheLastCheck) {
  auto session = Started();
  // The limit is 3600 seconds; one second to either side shows where it lies. The mark is set anew
  // before the second check, so the first result has no bearing on it.
  StartedSecondsAgo(session, 3599);
  EXPECT_EQ(FreeSpaceCode(session), 200);
  StartedSecondsAgo(session, 3601);
  EXPECT_EQ(FreeSpaceCode(session), 5018);
  // A session that never opened the wizard gets the same 5018 as one whose window has run out.
  EXPECT_EQ(FreeSpaceCode(site_.Sessions().Create()), 5018);
}

TEST_F(WizardGateTest, AddNewDomainNeedsASystemAdministrator) {
  for (SystemUserRole role : {SystemUserRole::DomainOperator, SystemUserRole::DomainAdmin}) {
    nlohmann::json answer =
        wizard_.Envelope("POST", "/api/wizard/AddNewDomain", site_.SignIn(role));
    // Just the refusal is fixed, not the code that reports it.
    EXPECT_NE(answer["code"], 200) << answer.dump();
  }
}

// The same checks over an installation whose settings file records set-up.
class WizardGateAfterSetUpTest : public testing::Test {
 protected:
  WizardGateAfterSetUpTest() : wizard_(site_) { site_.AddDomain(OverviewSite::kDomain); }

  // Sends a filled-in storage step, with folders that belong to the site, so that a refusal comes
  // from the gate and not from a missing field. The query is appended to the URL as it stands.
  nlohmann::json Storage(const std::shared_ptr<Session>& session, const std::string& query = "") {
    MultipartBody form;
    form.fields = {{"Method", "0"},
                   {"IndexPath", site_.IndexPath()},
                   {"Json", "{\"BasePath\":\"" + site_.DataPath() + "\"}"}};
    return wizard_.Envelope("POST", "/api/wizard/WizardStorage" + query, session, &form);
  }
  // The header line that the signed-in calls below add, carrying the site's form key.
  std::string Token() const { return std::string("X-CSRF-Token: ") + OverviewSite::kFormKey; }

  OverviewSite site_;
  WizardRig wizard_;
};

TEST_F(WizardGateAfterSetUpTest, TheCatalogueFailureBypassIsGone) {
  // Runs with and without the parameter and expects the same answers, while the Referer carries
  // db=1 both times. The welcome sends a session without a sign-in to the login page, and the
  // storage step is refused with 50019.
  for (const char* query : {"?db=1", ""}) {
    SCOPED_TRACE(query);
    auto session = site_.Sessions().Create();
    nlohmann::json welcome = web_test::RouterRig::Envelope(
        wizard_.Call("GET", std::string("/api/wizard/WizardWelcome") + query, session, nullptr,
                     nullptr, "Referer: http://127.0.0.1:2000/setup_wizard.html?db=1"));
    EXPECT_EQ(welcome["code"], 302);
    EXPECT_EQ(welcome["data"], "/login.html");
    EXPECT_EQ(Storage(session, query)["code"], 50019);
  }
}

TEST_F(WizardGateAfterSetUpTest, AMissingCatalogueFolderOrClearedFlagReopensNothing) {
  // Once the folder is gone, loading the settings leaves the in-memory IsInit false, which the
  // assertion confirms. The refusals below must therefore rest on what the settings file records.
  std::filesystem::remove_all(site_.IndexPath());
  host::RuvGlobals::Options->LoadSettings();
  ASSERT_FALSE(host::RuvGlobals::Options->AppOption()->IsInit);
  auto session = site_.Sessions().Create();
  // Set by hand so that the call cannot fail for want of an open window, which would give 5018;
  // 50019 shows that the later check was reached.
  session->Set(ApiSetupWizard::WizardStartAt, host::DateTime::Now());
  EXPECT_EQ(Storage(session)["code"], 50019);
  nlohmann::json folders =
      nlohmann::json::parse(wizard_.Call("GET", "/api/wizard/GetLocalFolders?id=/", session).body);
  // This call answers with bare JSON and no envelope, so the body is parsed directly, and a
  // refusal shows as an empty string in place of the folder list.
  EXPECT_EQ(folders, "");
  // The engine clears the flag when it finds no domain; a save keeps the recorded true.
  host::RuvGlobals::Options->AppOption()->IsInit = false;
  // The file is read back on the next statement, so the save has to be complete when this call
  // returns.
  host::RuvGlobals::Options->SaveConfigAsync();
  // The last two arguments let the parser throw on bad input and skip comments in the settings
  // file.
  nlohmann::json saved = nlohmann::json::parse(
      std::ifstream(host::RuvGlobals::Options->SettingsPath()), nullptr, true, true);
  EXPECT_EQ(saved["Setting"]["IsInit"], true);
  EXPECT_EQ(Storage(session)["code"], 50019);
}

TEST_F(WizardGateAfterSetUpTest, TheAddingWindowOpensOnlyTheDomainSteps) {
  auto admin = site_.SignIn(SystemUserRole::SystemAdmin);
  // Before the window opens, a signed-in administrator is sent to the overview page, where a
  // session without a sign-in would be sent to the login page.
  nlohmann::json before = web_test::RouterRig::Envelope(
      wizard_.Call("GET", "/api/wizard/WizardWelcome", admin, nullptr, nullptr, Token()));
  EXPECT_EQ(before["code"], 302);
  EXPECT_EQ(before["data"], "/overview.html");
  nlohmann::json opened = web_test::RouterRig::Envelope(
      wizard_.Call("POST", "/api/wizard/AddNewDomain", admin, nullptr, nullptr, Token()));
  ASSERT_EQ(opened["code"], 200) << opened.dump();
  // The same request as before now succeeds, so it is the AddNewDomain call that changed the
  // session's standing.
  nlohmann::json welcome = web_test::RouterRig::Envelope(
      wizard_.Call("GET", "/api/wizard/WizardWelcome", admin, nullptr, nullptr, Token()));
  ASSERT_EQ(welcome["code"], 200) << welcome.dump();
  EXPECT_EQ(welcome["data"]["isAddingDomain"], true);
  MultipartBody form;
  form.fields = {{"Method", "0"}, {"IndexPath", site_.IndexPath()}};
  nlohmann::json storage = web_test::RouterRig::Envelope(
      wizard_.Call("POST", "/api/wizard/WizardStorage", admin, &form, nullptr, Token()));
  // The open window does not extend to the first set-up's steps. Storage is refused with 50019,
  // and so is GetFreeSpace below, which answers 200 during a first set-up.
  EXPECT_EQ(storage["code"], 50019);
  nlohmann::json free_space = web_test::RouterRig::Envelope(wizard_.Call(
      "GET", "/api/wizard/GetFreeSpace?dir=" + site_.DataPath(), admin, nullptr, nullptr, Token()));
  EXPECT_EQ(free_space["code"], 50019);
}

}  // namespace
}  // namespace web
