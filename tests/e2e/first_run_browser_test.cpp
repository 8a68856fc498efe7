// A new installation set up through the browser alone: the built server starts without
// settings of its storage and with set-up not done, and tests/e2e/first_run.test.mjs (node's
// test runner, playwright-core, Debian's chromium) takes it through the setup wizard with the
// set-up code the server left, S3 storage on s3rver and a domain of the fake Google server, then
// signs in and backs the domain up from the overview. Screenshots go to the build's
// tests/e2e/screenshots/, to be looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/browser_run.h"
#include "tests/e2e/console_site.h"
#include "tests/support/test_servers.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The whole file, Chromium's start and two backups included.
constexpr std::chrono::seconds kFirstRunBound(480);
constexpr char kSetupCodeFile[] = "setup-code.txt";

// A server that was never set up: no storage settings, set-up not done.
void MakeFresh(const fs::path& settings_file) {
  json settings = json::parse(std::ifstream(settings_file));
  settings["Setting"]["IsInit"] = false;
  settings.erase("Storage");
  std::ofstream(settings_file, std::ios::trunc) << settings.dump(2);
}

// The set-up code, from the file whose path the server's output names.
std::string SetupCodeFromLog(ServerProcess& server) {
  const std::optional<std::string> line = server.WaitForLine(
      [](const std::string& text) { return text.find(kSetupCodeFile) != std::string::npos; },
      std::chrono::seconds(60));
  if (!line) {
    ADD_FAILURE() << "no output line names " << kSetupCodeFile << ":\n" << server.Output();
    return "";
  }
  std::smatch path;
  if (!std::regex_search(*line, path,
                         std::regex(std::string("(/[^\\s'\"]*") + kSetupCodeFile + ")"))) {
    ADD_FAILURE() << "no path in: " << *line;
    return "";
  }
  std::ifstream in(path[1].str());
  std::string code;
  std::getline(in, code);
  EXPECT_FALSE(code.empty()) << "the code file " << path[1] << " is empty or unreadable";
  return code;
}

TEST(FirstRunBrowserTest, ANewServerIsSetUpAndBackedUpFromTheBrowser) {
  test_support::TestServer s3("s3rver");
  ASSERT_TRUE(s3.IsRunning()) << "the s3rver test server is not running";

  google_test::FakeGoogle fake;
  const google_test::FakeDomain domain = fake.NewDomain("firstrun");
  fake.Seed({{"orgUnits", json::array({{{"name", "Staff"},
                                        {"orgUnitPath", "/Staff"},
                                        {"parentOrgUnitPath", "/"},
                                        {"domain", domain.Name}}})}});
  const std::string staff = fake.NewUser(
      {{"name", {{"fullName", "Sam Staff"}}}, {"orgUnitPath", "/Staff"}}, "sam", domain.Name);
  const std::string root_user =
      fake.NewUser({{"name", {{"fullName", "Rita Root"}}}}, "rita", domain.Name);

  // No recovery service: the first run never sends a reset link.
  ConsoleSite console(fake, "http://127.0.0.1:9/unused");
  const fs::path folder = console.Site().Folder();
  MakeFresh(folder / "appsettings.json");
  const fs::path key_file = folder / "service-account.json";
  std::ofstream(key_file) << domain.KeyJson;

  std::unique_ptr<ServerProcess> server = console.Start(std::chrono::seconds(120));
  ASSERT_TRUE(server);
  const std::string code = SetupCodeFromLog(*server);
  ASSERT_FALSE(code.empty());
  BrowserRun::ClearScreenshots("first_run-");

  BrowserRun::Run(*server, {std::string(RAROZURID_CONSOLE_TESTS_DIR) + "/first_run.test.mjs"},
                  {
                      "RAROZURID_CONSOLE_URL=" + console.Url(),
                      "RAROZURID_FIRST_RUN_CODE=" + code,
                      "RAROZURID_FIRST_RUN_FOLDER=" + folder.string(),
                      "RAROZURID_FIRST_RUN_INDEX=" + console.Site().Index().string(),
                      "RAROZURID_FIRST_RUN_KEY_FILE=" + key_file.string(),
                      "RAROZURID_FIRST_RUN_DOMAIN=" + domain.Name,
                      "RAROZURID_FIRST_RUN_ADMIN_EMAIL=" + domain.AdminEmail,
                      "RAROZURID_FIRST_RUN_USERS=" + staff + "," + root_user,
                      "RAROZURID_FIRST_RUN_FAKE_URL=" + fake.BaseUrl(),
                      "RAROZURID_FIRST_RUN_S3_URL=" + s3.Value("URL"),
                      "RAROZURID_FIRST_RUN_S3_BUCKET=" + s3.Value("BUCKET"),
                      "RAROZURID_FIRST_RUN_S3_ACCESS_KEY=" + s3.Value("ACCESS_KEY"),
                      "RAROZURID_FIRST_RUN_S3_SECRET_KEY=" + s3.Value("SECRET_KEY"),
                  },
                  kFirstRunBound);
}

}  // namespace
}  // namespace e2e
