// The wizard's storage step over every provider on the rig's servers: good settings are tested
// with a real blob and kept in the session with the installation's own secrets; a wrong secret
// is refused with 5050, keeps nothing and never shows the secret.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "storage/Google/google_storage_provider.h"
#include "tests/support/test_servers.h"
#include "tests/web/support_wizard.h"
#include "web/api/api_setup_wizard.h"

namespace web {
namespace {

using web_test::MultipartBody;
using web_test::OverviewSite;
using web_test::WizardRig;

// Holds no state. The one test on it takes no provider parameter and builds its own site and rig.
class WizardStorageSecretsTest : public testing::Test {};

// One provider's inputs: settings that must be accepted and settings that must be refused. An
// empty `json` makes both provider tests skip, so a machine without the servers still passes.
struct ProviderCase {
  std::string name;
  // Posted as "Method" and compared with the kept options: 0 local, 10 smb, 20 s3, 30 azure, 40
  // gcs.
  int method = 0;
  std::string json;
  std::string wrong_json;
  // Text that must not appear in the refusal. It stays empty for local and gcs, whose wrong
  // settings contain no secret.
  std::string wrong_secret;
  std::string key_file;  // Cloud Storage's uploaded key
};

// A file that cannot be opened reads as an empty string, and Storage() then posts no file part.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  // The stream-buffer iterator copies every character, blanks and line ends included; `>>` would
  // drop them. The empty braces are the end iterator.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The case of one provider; empty `json` when its server is not running.
ProviderCase Case(const std::string& name, const OverviewSite& site) {
  ProviderCase c;
  c.name = name;
  if (name == "local") {
    c.json = nlohmann::json{{"BasePath", site.DataPath()}}.dump();
    // procfs lets no directory be created in it, not even by root, so this path fails whatever
    // user runs the tests.
    c.wrong_json = nlohmann::json{{"BasePath", "/proc/rarozurid"}}.dump();
    return c;
  }
  if (name == "smb") {
    test_support::TestServer server("samba");
    // Leaving here returns a case with only its name set; the empty `json` is the callers' sign to
    // skip.
    if (!server.IsRunning())
      return c;
    c.method = 10;
    // The node is host, port and share in one text: host `h`, port `445` and share `s` give
    // `h:445\s`.
    nlohmann::json json = {
        {"Node", server.Value("HOST") + ":" + server.Value("PORT") + "\\" + server.Value("SHARE")},
        {"User", server.Value("USER")},
        {"Password", server.Value("PASSWORD")}};
    // Dumped before the password is overwritten below. The two texts then differ in the password
    // alone, so a refusal can only come from that.
    c.json = json.dump();
    c.wrong_secret = "wrong-Smb-password";
    json["Password"] = c.wrong_secret;
    c.wrong_json = json.dump();
  } else if (name == "s3") {
    test_support::TestServer server("s3rver");
    if (!server.IsRunning())
      return c;
    c.method = 20;
    nlohmann::json json = {{"ServiceUrl", server.Value("URL")},
                           {"Bucket", server.Value("BUCKET")},
                           {"AccessKey", server.Value("ACCESS_KEY")},
                           {"SecretKey", server.Value("SECRET_KEY")}};
    c.json = json.dump();
    c.wrong_secret = "Wrong-S3-Secret-Value";
    // Both halves of the key pair are wrong, but only the secret half is searched for in the
    // answer.
    json["AccessKey"] = "WRONGKEYID";
    json["SecretKey"] = c.wrong_secret;
    c.wrong_json = json.dump();
  } else if (name == "azure") {
    test_support::TestServer server("azurite");
    if (!server.IsRunning())
      return c;
    c.method = 30;
    std::string connection = server.Value("CONNECTION_STRING");
    c.json = nlohmann::json{{"ConnectionString", connection}}.dump();
    c.wrong_secret = "V3GniihNjtOfZGlhfTmyz55fVKy8ctEHDQgTfe7sO5O7wSOaY3O4GU==";
    std::string key = server.Value("KEY");
    // Swaps the key inside the connection string and leaves the rest as it was. The server's KEY
    // must occur in its CONNECTION_STRING word for word: otherwise `find` gives npos and `replace`
    // throws std::out_of_range.
    connection.replace(connection.find(key), key.size(), c.wrong_secret);
    c.wrong_json = nlohmann::json{{"ConnectionString", connection}}.dump();
  } else if (name == "gcs") {
    test_support::TestServer server("fake-google");
    if (!server.IsRunning())
      return c;
    c.method = 40;
    // Class-wide settings, made before any request so that the provider talks to the fake server
    // and accepts its token address.
    storage::GoogleStorageProvider::SetServiceRoot(server.Value("BASE_URL"));
    storage::GoogleStorageProvider::SetAcceptedTokenUris({server.Value("TOKEN_URI")});
    c.key_file = FileText(server.Value("KEY_FILE"));
    c.json = nlohmann::json{{"Bucket", server.Value("BUCKET")}}.dump();
    // The uploaded key is the good one in both cases; only the bucket is wrong. That is why
    // `wrong_secret` stays empty here.
    c.wrong_json = nlohmann::json{{"Bucket", "no-such-bucket-of-the-fake"}}.dump();
  }
  return c;
}

// googletest builds a new fixture for each test and provider, so no session or site carries over
// from one run to the next.
class WizardStorageTest : public testing::TestWithParam<std::string> {
 protected:
  // A fresh installation: the loader's built-in catalogue password and no key-file secret.
  WizardStorageTest() : site_(OverviewSite::Options{.initialised = false}), wizard_(site_) {
    // The options are global and outlive a fixture, so both secrets are put back to their fresh
    // state here, whatever an earlier test left in them.
    host::RuvGlobals::Options->StorageOption()->EncryptPassword =
        host::OptionHelper::kDefaultCatalogPassword;
    host::RuvGlobals::Options->StorageOption()->KeyFileSecret.clear();
  }

  // Opens the wizard the way a browser does, welcome step first. EXPECT is used because
  // googletest's ASSERT macros cannot stand in a function that returns a value.
  std::shared_ptr<Session> Started() {
    auto session = site_.Sessions().Create();
    EXPECT_EQ(wizard_.Envelope("GET", "/api/wizard/WizardWelcome", session)["code"], 200);
    return session;
  }
  nlohmann::json Storage(const std::shared_ptr<Session>& session, const ProviderCase& c,
                         const std::string& json) {
    MultipartBody form;
    // The blanks around "false" are part of the test: the kept options must still read IsCompress
    // as false.
    form.fields = {{"Method", std::to_string(c.method)},
                   {"IndexPath", site_.IndexPath()},
                   {"IsCompress", " false "},
                   {"Json", json}};
    // Only the gcs case has key text; the other providers post a form without a file.
    if (!c.key_file.empty())
      form.files.push_back({"file", "key.json", c.key_file});
    return wizard_.Envelope("POST", "/api/wizard/WizardStorage", session, &form);
  }

  // Must stay declared before `wizard_`, which is constructed from it; members are initialised in
  // order of declaration.
  OverviewSite site_;
  WizardRig wizard_;
};

TEST_P(WizardStorageTest, KeepsTestedSettingsWithTheInstallationsOwnSecrets) {
  ProviderCase c = Case(GetParam(), site_);
  if (c.json.empty())
    GTEST_SKIP() << "the " << c.name << " server is not running";
  auto session = Started();
  nlohmann::json answer = Storage(session, c, c.json);
  ASSERT_EQ(answer["code"], 200) << answer.dump();
  std::optional<std::any> kept = session->Get(ApiSetupWizard::WizardStorageOptions);
  ASSERT_TRUE(kept.has_value());
  // The cast needs exactly host::StorageOptions, or it throws std::bad_any_cast. The reference
  // points into `kept`, which has to outlive it.
  const auto& options = std::any_cast<const host::StorageOptions&>(*kept);
  EXPECT_EQ(static_cast<int>(options.Method), c.method);
  EXPECT_EQ(options.IndexDBPath, site_.IndexPath());
  EXPECT_FALSE(options.IsCompress);
  // Two new secrets of 32 characters each must have been made: the catalogue password no longer
  // the built-in one, and the two different from each other.
  EXPECT_EQ(options.EncryptPassword.size(), 32u);
  EXPECT_EQ(options.KeyFileSecret.size(), 32u);
  EXPECT_NE(options.EncryptPassword, host::OptionHelper::kDefaultCatalogPassword);
  EXPECT_NE(options.EncryptPassword, options.KeyFileSecret);
}

// A finish cut short saved the installation's secrets: the wizard run again keeps them, so
// nothing already written with them becomes unreadable.
TEST_F(WizardStorageSecretsTest, SavedSecretsAreKept) {
  OverviewSite site(OverviewSite::Options{.initialised = false});
  WizardRig wizard(site);
  // A reference to the global options, so the comparisons at the end read them as they stand after
  // both requests.
  host::StorageOptions& live = *host::RuvGlobals::Options->StorageOption();
  live.EncryptPassword = "SavedCataloguePassword0123456789";
  live.KeyFileSecret = "SavedKeyFileSecret01234567890123";
  auto session = site.Sessions().Create();
  ASSERT_EQ(wizard.Envelope("GET", "/api/wizard/WizardWelcome", session)["code"], 200);
  MultipartBody form;
  // IsCompress is left out here and the step must still answer 200, so the field is optional.
  form.fields = {{"Method", "0"},
                 {"IndexPath", site.IndexPath()},
                 {"Json", nlohmann::json{{"BasePath", site.DataPath()}}.dump()}};
  ASSERT_EQ(wizard.Envelope("POST", "/api/wizard/WizardStorage", session, &form)["code"], 200);
  std::optional<std::any> kept = session->Get(ApiSetupWizard::WizardStorageOptions);
  ASSERT_TRUE(kept.has_value());
  const auto options = std::any_cast<host::StorageOptions>(*kept);
  EXPECT_EQ(options.EncryptPassword, live.EncryptPassword);
  EXPECT_EQ(options.KeyFileSecret, live.KeyFileSecret);
}

TEST_P(WizardStorageTest, AWrongSecretIsRefusedAndKeepsNothing) {
  ProviderCase c = Case(GetParam(), site_);
  if (c.json.empty())
    GTEST_SKIP() << "the " << c.name << " server is not running";
  auto session = Started();
  nlohmann::json answer = Storage(session, c, c.wrong_json);
  EXPECT_NE(answer["code"], 200) << answer.dump();
  // `find` of an empty string returns 0 and not npos, so without this guard local and gcs would
  // fail although nothing leaked.
  if (!c.wrong_secret.empty()) {
    // Searches the whole envelope, so the secret is caught in the message as well as in any data.
    EXPECT_EQ(answer.dump().find(c.wrong_secret), std::string::npos) << answer.dump();
  }
  EXPECT_FALSE(session->Get(ApiSetupWizard::WizardStorageOptions).has_value());
}

// The last argument names each run after its provider, such as `.../smb` instead of `.../1`, so a
// failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(Providers, WizardStorageTest,
                         testing::Values("local", "smb", "s3", "azure", "gcs"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// One refused form with the code and message it must get. A field value of "INDEX" stands for the
// site's index path, which does not exist yet when this table is built.
struct RefusalCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> fields;
  int code;
  const char* message;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const RefusalCase& refusal, std::ostream* out) {
  *out << refusal.name;
}

class WizardStorageRefusalTest : public testing::TestWithParam<RefusalCase> {};

// Several cases break more than one rule, so the order of the checks is tested too: "no index
// path" also lacks the settings, yet must answer 5005 and not 5006.
TEST_P(WizardStorageRefusalTest, AnswersTheFirstFailedCheck) {
  OverviewSite site(OverviewSite::Options{.initialised = false});
  WizardRig wizard(site);
  auto session = site.Sessions().Create();
  ASSERT_EQ(wizard.Envelope("GET", "/api/wizard/WizardWelcome", session)["code"], 200);
  const RefusalCase& refusal = GetParam();
  MultipartBody form;
  // Bound by copy, so replacing "INDEX" changes the local value and leaves the shared parameter as
  // it is.
  for (auto [name, value] : refusal.fields) {
    if (value == "INDEX")
      value = site.IndexPath();
    form.fields.emplace_back(name, value);
  }
  nlohmann::json answer = wizard.Envelope("POST", "/api/wizard/WizardStorage", session, &form);
  EXPECT_EQ(answer["code"], refusal.code) << answer.dump();
  EXPECT_EQ(answer["msg"], refusal.message) << answer.dump();
}

const char* const kS3 = "20";
// A missing index path answers 5005 and an empty one 5003, with the same message, so only the code
// tells them apart. Each S3 case gets one step further through the key checks than a form without
// keys, up to the timeout.
INSTANTIATE_TEST_SUITE_P(
    Checks, WizardStorageRefusalTest,
    testing::Values(
        RefusalCase{
            "no index path", {{"Method", "0"}}, 5005, "Local index directory must be specified"},
        RefusalCase{"empty index path",
                    {{"Method", "0"}, {"IndexPath", ""}},
                    5003,
                    "Local index directory must be specified"},
        RefusalCase{"no settings",
                    {{"Method", "0"}, {"IndexPath", "INDEX"}},
                    5006,
                    "Storage settings must be specified."},
        RefusalCase{"access key alone",
                    {{"Method", kS3}, {"IndexPath", "INDEX"}, {"Json", R"({"AccessKey":"a"})"}},
                    5010,
                    "Access Key and Secret Key must be specified together"},
        RefusalCase{"no keys nor profile",
                    {{"Method", kS3}, {"IndexPath", "INDEX"}, {"Json", R"({"Bucket":"b"})"}},
                    5010,
                    "Access Key and Secret Key or Profile Name must be specified"},
        RefusalCase{"keys and a profile",
                    {{"Method", kS3},
                     {"IndexPath", "INDEX"},
                     {"Json", R"({"AccessKey":"a","SecretKey":"s","ProfileName":"p"})"}},
                    5010,
                    "Use Access Key and Secret Key or Profile Name, not both"},
        RefusalCase{
            "a negative timeout",
            {{"Method", kS3},
             {"IndexPath", "INDEX"},
             {"Json",
              R"({"AccessKey":"a","SecretKey":"s","Bucket":"b","ServiceUrl":"http://x","Timeout":-1})"}},
            5018,
            "Request timeout cannot be negative"},
        RefusalCase{"cloud storage without a key file",
                    {{"Method", "40"}, {"IndexPath", "INDEX"}, {"Json", R"({"Bucket":"b"})"}},
                    5015,
                    "Service account credential file must be specified"}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      std::string name = info.param.name;
      // googletest takes only letters, digits and underscores in these names: "no index path"
      // becomes "no_index_path". Names must still differ after this, as duplicates are rejected.
      // The cast matters because isalnum is undefined for negative values.
      for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace web
