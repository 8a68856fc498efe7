// The whole setup wizard over the routes, against the fake Google: the domain and its key, the
// proof of access, the choice of users and the finish, then adding a second domain. Each test
// uses a customer of its own on the fake.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "catalogue/db_domains.h"
#include "catalogue/db_sys_admin.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/ruv_globals.h"
#include "host/setup_code.h"
#include "storage/Store/mirt_file_helper.h"
#include "tests/google/fake_google.h"
#include "tests/web/support_wizard.h"
#include "web/api/api_setup_wizard.h"

namespace web {
namespace {

namespace fs = std::filesystem;
using catalogue::SystemUserRole;
using web_test::MultipartBody;
using web_test::OverviewSite;
using web_test::WizardRig;

// Each test walks the wizard's routes in their required order over one session, because a step
// reads what the earlier ones left there. StartWithStorage comes first, then Domain, the grant of
// access and the saved users; ThroughUsers runs all of these and Finish closes the wizard. The
// fake answers in place of Google, while the site starts uninitialised so that the setup routes
// are open. Options and the shared file secret belong to the process, not to the fixture, so the
// constructor and the destructor put them back between tests.
class ApiSetupWizardTest : public testing::Test {
 protected:
  ApiSetupWizardTest() : site_(OverviewSite::Options{.initialised = false}), wizard_(site_) {
    fake_.UseFakeEndpoints();
    domain_ = fake_.NewDomain("wizard");
    // A finish replaces both values with 32-character ones, so a test that runs after a finished
    // one would otherwise start with that test's password and secret.
    host::RuvGlobals::Options->StorageOption()->EncryptPassword =
        host::OptionHelper::kDefaultCatalogPassword;
    host::RuvGlobals::Options->StorageOption()->KeyFileSecret.clear();
    session_ = site_.Sessions().Create();
  }
  // The secret is set through a static call and outlives the fixture; without this reset the next
  // test would inherit it.
  ~ApiSetupWizardTest() override { storage::MirtFileHelper::ConfigureSharedSecret(""); }

  // Sends everything with session_, which is how one step sees the state of the step before. The
  // answer is the JSON envelope with code, msg and data.
  nlohmann::json Call(const std::string& method, const std::string& target,
                      const MultipartBody* form = nullptr) {
    return wizard_.Envelope(method, target, session_, form);
  }
  // Returns void because the fatal ASSERT macros need it. A failed one leaves only this helper, so
  // the calling test still goes on to its next line.
  void StartWithStorage() {
    ASSERT_EQ(Call("GET", "/api/wizard/WizardWelcome")["code"], 200);
    MultipartBody form;
    // Json is a form field that itself holds JSON text, hence the dump(). Both paths come from
    // site_, which keeps the catalogue and the data inside the test's own folders.
    form.fields = {{"Method", "0"},
                   {"IndexPath", site_.IndexPath()},
                   {"Json", nlohmann::json{{"BasePath", site_.DataPath()}}.dump()}};
    ASSERT_EQ(Call("POST", "/api/wizard/WizardStorage", &form)["code"], 200);
  }
  // An empty key leaves the file part out of the form altogether, which is how a test sends a
  // domain without any key. The administrator is that of domain_ even when another name is passed.
  nlohmann::json Domain(const std::string& domain, const std::string& key) {
    MultipartBody form;
    form.fields = {{"domain", domain}, {"administrator", domain_.AdminEmail}};
    if (!key.empty())
      form.files.push_back({"file", "key.json", key});
    return Call("POST", "/api/wizard/WizardDomain", &form);
  }
  // The default value is only a marker, since a default argument cannot read the member domain_.
  // When it is seen, the address becomes "john@" plus the fake domain's name; any other address is
  // sent as given.
  nlohmann::json Finish(const std::string& email = "John Smith <x>") {
    MultipartBody form;
    form.fields = {{"loginfullname", "John Smith"},
                   {"loginemail", email == "John Smith <x>" ? "john@" + domain_.Name : email},
                   {"password", "secret-pass-1"}};
    return Call("POST", "/api/wizard/WizardFinish", &form);
  }
  // Every step before the finish.
  void ThroughUsers() {
    StartWithStorage();
    ASSERT_EQ(Domain(domain_.Name, domain_.KeyJson)["code"], 200);
    ASSERT_EQ(Call("POST", "/api/wizard/WizardGrantAccess")["code"], 200);
    nlohmann::json users = Call("GET", "/api/wizard/WizardGetUsers?orgPath=TOTAL");
    ASSERT_EQ(users["code"], 200);
    MultipartBody form;
    // The list is made of user IDs that each end in a comma, so one user with the ID 17 travels as
    // "17,".
    form.fields = {{"userList", users["data"][0]["UserID"].get<std::string>() + ","}};
    ASSERT_EQ(Call("POST", "/api/wizard/WizardSaveUsers", &form)["code"], 200);
  }

  // Members are built in this order and destroyed in reverse: wizard_ needs a finished site_, and
  // fake_ outlives both of them.
  google_test::FakeGoogle fake_;
  google_test::FakeDomain domain_;
  OverviewSite site_;
  WizardRig wizard_;
  std::shared_ptr<Session> session_;
};

// All attempts share one session, so the accepted upload at the end also shows that a refusal does
// not block a later try.
TEST_F(ApiSetupWizardTest, TheDomainStepChecksTheKeyAndTheName) {
  StartWithStorage();
  EXPECT_EQ(Domain(domain_.Name, "")["code"], 5019);
  // The key is valid in these three calls, so 5020 can only come from the name: empty, climbing
  // out of its folder, or holding a blank.
  EXPECT_EQ(Domain("", domain_.KeyJson)["code"], 5020);
  EXPECT_EQ(Domain("../etc", domain_.KeyJson)["code"], 5020);
  EXPECT_EQ(Domain("a b.com", domain_.KeyJson)["code"], 5020);
  nlohmann::json not_json = Domain(domain_.Name, "not json");
  EXPECT_EQ(not_json["code"], 5022);
  nlohmann::json key = nlohmann::json::parse(domain_.KeyJson);
  // Well-formed JSON that lacks client_id gets the same 5022 as text that is not JSON at all.
  key.erase("client_id");
  EXPECT_EQ(Domain(domain_.Name, key.dump())["code"], 5022);
  const std::string private_key = nlohmann::json::parse(domain_.KeyJson)["private_key"];
  nlohmann::json accepted = Domain(domain_.Name, domain_.KeyJson);
  ASSERT_EQ(accepted["code"], 200) << accepted.dump();
  EXPECT_EQ(accepted["data"], nlohmann::json::parse(domain_.KeyJson)["client_id"]);
  // Looks for 40 characters from inside the private key instead of the whole of it, because dump()
  // escapes line breaks and a whole key that contains them would not be found even if it had
  // leaked.
  EXPECT_EQ(accepted.dump().find(private_key.substr(40, 40)), std::string::npos);
  // The key waits in the server's own folder, readable by the server alone.
  const fs::path folder = ApiSetupWizard::KeyFolder();
  // The mask drops the set-id and sticky bits, so only the owner, group and other rights are
  // compared; the folder must be 0700 and each file 0600.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  int keys = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    ++keys;
    EXPECT_EQ(entry.status().permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // Of the seven attempts above only the accepted one may leave a key behind.
  EXPECT_EQ(keys, 1);
}

// The first two entries of the tree are not real units. Their ids, NONE and TOTAL, are what
// WizardGetUsers takes as orgPath for users without a unit and for all users.
TEST_F(ApiSetupWizardTest, GrantAccessListsTheDirectoryAndTheUsersByUnit) {
  StartWithStorage();
  ASSERT_EQ(Domain(domain_.Name, domain_.KeyJson)["code"], 200);
  nlohmann::json tree = Call("POST", "/api/wizard/WizardGrantAccess");
  ASSERT_EQ(tree["code"], 200) << tree.dump();
  EXPECT_EQ(tree["msg"], "ok");
  EXPECT_EQ(tree["data"][0],
            (nlohmann::json{{"id", "NONE"}, {"pId", "/"}, {"name", "No Org. User"}}));
  EXPECT_EQ(tree["data"][1],
            (nlohmann::json{{"id", "TOTAL"}, {"pId", "/"}, {"name", "All Users"}}));
  // The photo folder appears only once access is granted; the test of a refused key checks that it
  // is missing.
  EXPECT_TRUE(fs::is_directory(fs::path(site_.IndexPath()) / domain_.Name / "photos"));
  nlohmann::json all = Call("GET", "/api/wizard/WizardGetUsers?orgPath=TOTAL");
  EXPECT_EQ(all["msg"], "OK");
  ASSERT_GE(all["data"].size(), 1u);
  // A user is a JSON object, so size() counts its keys.
  EXPECT_EQ(all["data"][0].size(), 5u) << all.dump();
  nlohmann::json none = Call("GET", "/api/wizard/WizardGetUsers?orgPath=NONE");
  nlohmann::json missing = Call("GET", "/api/wizard/WizardGetUsers?orgPath=/no/such/unit");
  // A unit that does not exist is no error: the data is an empty array and not null.
  EXPECT_EQ(missing["data"], nlohmann::json::array());
  EXPECT_LE(none["data"].size(), all["data"].size());
  MultipartBody empty;
  empty.fields = {{"userList", ""}};
  // Only an empty list is refused. A list with an unknown ID passes, as the test of an added
  // domain shows.
  EXPECT_EQ(Call("POST", "/api/wizard/WizardSaveUsers", &empty)["code"], 5027);
}

TEST_F(ApiSetupWizardTest, AKeyWithoutDelegationIsExplainedAndLeavesNoPhotoFolder) {
  StartWithStorage();
  ASSERT_EQ(Domain(domain_.Name, domain_.KeyJson)["code"], 200);
  // The fault is added after the domain step and matches only token requests for this
  // administrator, so the first step that needs a token on the administrator's behalf is the one
  // that fails.
  fake_.AddFault({{"match", {{"path", "^/token$"}, {"user", domain_.AdminEmail}}},
                  {"times", -1},
                  {"fault",
                   {{"kind", "oauthError"},
                    {"error", "access_denied"},
                    {"description", "Requested client not authorized."}}}});
  nlohmann::json refused = Call("POST", "/api/wizard/WizardGrantAccess");
  EXPECT_EQ(refused["code"], 5025);
  // The message has to name the Google setting to change, not merely pass on the OAuth
  // description.
  EXPECT_NE(refused["msg"].get<std::string>().find("Manage Domain Wide Delegation"),
            std::string::npos)
      << refused.dump();
  EXPECT_FALSE(fs::exists(fs::path(site_.IndexPath()) / domain_.Name / "photos"));
}

// The two refused forms come first on the same session, so the successful finish also proves that
// a refusal keeps the wizard's state.
TEST_F(ApiSetupWizardTest, FinishMakesTheDomainTheAdministratorAndSavesIsInitLast) {
  ThroughUsers();
  MultipartBody bad;
  // The address has nothing before the @ while the password is acceptable, so 5030 is about the
  // address; the next form turns this round to reach 5031.
  bad.fields = {{"loginfullname", "J"}, {"loginemail", "@x.com"}, {"password", "secret-pass-1"}};
  EXPECT_EQ(Call("POST", "/api/wizard/WizardFinish", &bad)["code"], 5030);
  bad.fields = {{"loginfullname", "J"}, {"loginemail", "j@x.com"}, {"password", "short"}};
  EXPECT_EQ(Call("POST", "/api/wizard/WizardFinish", &bad)["code"], 5031);
  nlohmann::json done = Finish();
  ASSERT_EQ(done["code"], 200) << done.dump();

  // A copy taken after the finish. The catalogue must be opened with the new password, which is no
  // longer the one the constructor set.
  const host::StorageOptions storage = *host::RuvGlobals::Options->StorageOption();
  EXPECT_EQ(storage.EncryptPassword.size(), 32u);
  EXPECT_EQ(storage.KeyFileSecret.size(), 32u);
  EXPECT_TRUE(host::RuvGlobals::Options->RecordedIsInit());
  // The last two arguments let parse throw on bad JSON and skip comments in the settings file.
  nlohmann::json saved = nlohmann::json::parse(
      std::ifstream(host::RuvGlobals::Options->SettingsPath()), nullptr, true, true);
  EXPECT_EQ(saved["Setting"]["IsInit"], true);
  EXPECT_EQ(saved["Storage"]["KeyFileSecret"], storage.KeyFileSecret);
  EXPECT_EQ(fs::status(host::RuvGlobals::Options->SettingsPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Opening with the password from the options shows that the catalogue and the settings agree on
  // it.
  catalogue::DBDomains domains(storage.IndexDBPath, storage.EncryptPassword);
  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  std::vector<catalogue::DomainInfo> rows = domains.GetDomains();
  domains.CloseDB();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Domain(), domain_.Name);
  // The first domain is backed up at minute 0 of every hour; the second one, in a later test, gets
  // minute 10.
  EXPECT_EQ(rows[0].BakCrontab, "0 * * * *");
  EXPECT_EQ(rows[0].JwtJsonFile, domain_.Name + "/jwt.json");
  const fs::path jwt = fs::path(storage.IndexDBPath) / domain_.Name / "jwt.json";
  EXPECT_EQ(fs::status(jwt).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Reading through the helper with the saved secret must return the uploaded key text unchanged,
  // so the secret in the options has to be the one the file was written with.
  EXPECT_EQ(storage::MirtFileHelper(storage.KeyFileSecret).MirtReadJwtFileAsync(jwt.string()),
            domain_.KeyJson);

  catalogue::DBSysAdmin accounts(storage.IndexDBPath, storage.EncryptPassword);
  ASSERT_TRUE(accounts.OpenDB());
  // The administrator made by the finish is expected under ID 1, as the first account of a new
  // catalogue.
  std::optional<catalogue::SystemUser> admin = accounts.UIGetSysUser(1);
  accounts.CloseDB();
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->Uname, "John Smith");
  EXPECT_EQ(admin->Role, SystemUserRole::SystemAdmin);
  // Finish sends no company, and value_or lets both a missing and an empty name pass.
  EXPECT_EQ(admin->CompanyName.value_or(""), "");
  EXPECT_TRUE(admin->Password->starts_with("pbkdf2-sha256$"));

  EXPECT_EQ(host::SetupCode::Current(), nullptr);
  // No session entry of the wizard may survive the finish; the repeated call below is then refused
  // with 50019.
  for (const auto& [name, value] : session_->Snapshot())
    EXPECT_FALSE(name.starts_with("Wizard")) << name;
  EXPECT_EQ(Finish()["code"], 50019);
}

TEST_F(ApiSetupWizardTest, AnAddedDomainNeedsTheWindowAndANewName) {
  ThroughUsers();
  ASSERT_EQ(Finish()["code"], 200);
  auto admin = site_.SignIn(SystemUserRole::SystemAdmin, domain_.Name, {domain_.Name});
  const std::string token = std::string("X-CSRF-Token: ") + OverviewSite::kFormKey;
  // Replaces the fixture's Call, because adding a domain needs the signed-in account's session and
  // the security token header.
  auto call = [&](const std::string& method, const std::string& target,
                  const MultipartBody* form = nullptr) {
    return web_test::RouterRig::Envelope(wizard_.Call(method, target, admin, form, nullptr, token));
  };
  MultipartBody form;
  form.fields = {{"domain", domain_.Name}, {"administrator", domain_.AdminEmail}};
  form.files.push_back({"file", "key.json", domain_.KeyJson});
  // The form is complete, so 50019 comes from the window that AddNewDomain has not opened yet.
  EXPECT_EQ(call("POST", "/api/wizard/WizardDomain", &form)["code"], 50019);
  ASSERT_EQ(call("POST", "/api/wizard/AddNewDomain")["code"], 200);
  ASSERT_EQ(call("GET", "/api/wizard/WizardWelcome")["code"], 200);
  // The same name in capitals passes the domain step and is refused with 5060 at the grant, so the
  // comparison with existing domains ignores case.
  std::string upper = domain_.Name;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the fields are replaced; the key file added above stays in the form.
  form.fields = {{"domain", upper}, {"administrator", domain_.AdminEmail}};
  ASSERT_EQ(call("POST", "/api/wizard/WizardDomain", &form)["code"], 200);
  EXPECT_EQ(call("POST", "/api/wizard/WizardGrantAccess")["code"], 5060);
  // A signed-in account that lost its role in the meantime is refused at every domain step.
  auto demoted =
      std::any_cast<catalogue::SystemUser>(*admin->Get(host::RuvGlobals::SS_CurrentUser));
  demoted.Role = SystemUserRole::DomainAdmin;
  admin->Set(host::RuvGlobals::SS_CurrentUser, demoted);
  EXPECT_EQ(call("POST", "/api/wizard/WizardDomain", &form)["code"], 403);
}

TEST_F(ApiSetupWizardTest, AnAddedDomainGetsItsOwnRowAndADomainAdministrator) {
  ThroughUsers();
  ASSERT_EQ(Finish()["code"], 200);
  // A copy and not the pointer, since the finish works on the same options object and the
  // comparison below would otherwise test it against itself.
  const host::StorageOptions before = *host::RuvGlobals::Options->StorageOption();
  google_test::FakeDomain second = fake_.NewDomain("added");
  auto admin = site_.SignIn(SystemUserRole::SystemAdmin, domain_.Name, {domain_.Name});
  const std::string token = std::string("X-CSRF-Token: ") + OverviewSite::kFormKey;
  auto call = [&](const std::string& method, const std::string& target,
                  const MultipartBody* form = nullptr) {
    return web_test::RouterRig::Envelope(wizard_.Call(method, target, admin, form, nullptr, token));
  };
  ASSERT_EQ(call("POST", "/api/wizard/AddNewDomain")["code"], 200);
  nlohmann::json welcome = call("GET", "/api/wizard/WizardWelcome");
  ASSERT_EQ(welcome["code"], 200) << welcome.dump();
  EXPECT_EQ(welcome["data"]["isAddingDomain"], true);
  MultipartBody form;
  form.fields = {{"domain", second.Name}, {"administrator", second.AdminEmail}};
  form.files.push_back({"file", "key.json", second.KeyJson});
  ASSERT_EQ(call("POST", "/api/wizard/WizardDomain", &form)["code"], 200);
  ASSERT_EQ(call("POST", "/api/wizard/WizardGrantAccess")["code"], 200);
  MultipartBody users;
  // No user has this ID, yet the step accepts it, so the later steps do not depend on a real
  // choice.
  users.fields = {{"userList", "no-such-id,"}};
  ASSERT_EQ(call("POST", "/api/wizard/WizardSaveUsers", &users)["code"], 200);
  MultipartBody finish;
  finish.fields = {{"loginfullname", "Ann Added"},
                   {"loginemail", "ann@" + second.Name},
                   {"password", "secret-pass-2"},
                   {"logincompany", "Added & Co"}};
  nlohmann::json done = call("POST", "/api/wizard/WizardFinish", &finish);
  ASSERT_EQ(done["code"], 200) << done.dump();

  const host::StorageOptions after = *host::RuvGlobals::Options->StorageOption();
  EXPECT_EQ(after.IndexDBPath, before.IndexDBPath);
  EXPECT_EQ(after.EncryptPassword, before.EncryptPassword);
  EXPECT_EQ(after.KeyFileSecret, before.KeyFileSecret);
  catalogue::DBDomains domains(after.IndexDBPath, after.EncryptPassword);
  ASSERT_TRUE(domains.OpenDB());
  std::optional<catalogue::DomainInfo> added = domains.GetDomainInfo(second.Name);
  EXPECT_EQ(domains.GetDomains().size(), 2u);
  domains.CloseDB();
  ASSERT_TRUE(added);
  EXPECT_EQ(added->BakCrontab, "10 * * * *");
  catalogue::DBSysAdmin accounts(after.IndexDBPath, after.EncryptPassword);
  ASSERT_TRUE(accounts.OpenDB());
  std::optional<catalogue::SystemUser> ann = accounts.UIGetSysUser("ann@" + second.Name);
  accounts.CloseDB();
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->Role, SystemUserRole::DomainAdmin);
  // The ampersand must come back as typed, without any HTML escaping.
  EXPECT_EQ(ann->CompanyName, "Added & Co");
  // The signed-in administrator gets the new domain at the end of the list in the session, without
  // signing in again.
  auto current =
      std::any_cast<catalogue::SystemUser>(*admin->Get(host::RuvGlobals::SS_CurrentUser));
  ASSERT_TRUE(current.Domains);
  EXPECT_EQ(current.Domains->back(), second.Name);
  // The finish closed the adding window with the other wizard entries.
  EXPECT_EQ(call("POST", "/api/wizard/WizardFinish", &finish)["code"], 50019);
}

}  // namespace
}  // namespace web
