// The web console in headless Chromium: one installation of the built server, with a domain and
// more console accounts than one page shows (one of them named with markup), serves every
// tests/e2e/console_*.test.mjs, which node's test runner drives one file after another, each
// with a browser of its own. Screenshots of every page state go to the build's
// tests/e2e/screenshots/, to be looked at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/browser_run.h"
#include "tests/e2e/console_site.h"
#include "tests/e2e/history_seed.h"
#include "tests/support/test_servers.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using catalogue::SystemUserRole;

constexpr char kPassword[] = "Seeded-pass-1";
constexpr char kMarkupName[] = "<img src=x onerror=alert(1)>";
// More than one page of 15.
constexpr int kFillerAccounts = 17;
// Both files, Chromium's start included; the runner stops a test that hangs well before.
constexpr std::chrono::seconds kBrowserBound(420);

std::vector<std::string> BrowserTestFiles() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(RAROZURID_CONSOLE_TESTS_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("console_") && name.ends_with(".test.mjs"))
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ConsoleBrowserTest, PagesWorkInChromium) {
  test_support::TestServer endpoint("http-endpoint");
  ASSERT_TRUE(endpoint.IsRunning()) << "the http-endpoint test server is not running";
  const std::string endpoint_origin =
      "http://127.0.0.1:" + std::to_string(endpoint.Port("HTTP_PORT"));
  const std::string channel = "/console-" + std::to_string(::getpid());

  google_test::FakeGoogle fake;
  google_test::FakeDomain domain = fake.NewDomain("console");
  ConsoleSite console(fake, endpoint_origin + channel);
  console.Site().AddDomain(domain);

  const ConsoleAccount admin{
      "Ada Admin", "ada@console.example", kPassword, SystemUserRole::SystemAdmin, {}};
  const ConsoleAccount changer{
      "Chris Changer", "chris@console.example", kPassword, SystemUserRole::SystemAdmin, {}};
  const ConsoleAccount resetter{"Robin Resetter",
                                "robin@console.example",
                                kPassword,
                                SystemUserRole::DomainAdmin,
                                {domain.Name}};
  std::vector<ConsoleAccount> accounts{admin, changer, resetter};
  for (int i = 1; i <= kFillerAccounts; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    accounts.push_back({"Operator " + number,
                        "operator" + number + "@console.example",
                        kPassword,
                        SystemUserRole::DomainOperator,
                        {domain.Name}});
    if (i == kFillerAccounts / 2)
      accounts.push_back({kMarkupName,
                          "markup@console.example",
                          kPassword,
                          SystemUserRole::DomainOperator,
                          {domain.Name}});
  }
  ASSERT_NO_FATAL_FAILURE(console.AddAccounts(accounts));
  const SeededHistory history =
      SeedHistory(console.Site().Index(), domain.Name, kCataloguePassword);

  std::unique_ptr<ServerProcess> server = console.Start(std::chrono::seconds(120));
  ASSERT_TRUE(server);
  // The first-run test's screenshots are its own to clear.
  BrowserRun::ClearScreenshots("console_");

  const std::vector<std::string> files = BrowserTestFiles();
  ASSERT_FALSE(files.empty()) << "no console_*.test.mjs in " << RAROZURID_CONSOLE_TESTS_DIR;
  BrowserRun::Run(
      *server, files,
      {
          "RAROZURID_CONSOLE_URL=" + console.Url(),
          "RAROZURID_CONSOLE_ADMIN_EMAIL=" + admin.Email,
          "RAROZURID_CONSOLE_ADMIN_PASSWORD=" + admin.Password,
          "RAROZURID_CONSOLE_CHANGER_EMAIL=" + changer.Email,
          "RAROZURID_CONSOLE_RESETTER_EMAIL=" + resetter.Email,
          // Every seeded account's.
          std::string("RAROZURID_CONSOLE_PASSWORD=") + kPassword,
          std::string("RAROZURID_CONSOLE_MARKUP_NAME=") + kMarkupName,
          "RAROZURID_CONSOLE_DOMAIN=" + domain.Name,
          "RAROZURID_CONSOLE_RECORDING=" + endpoint_origin + "/report-control" + channel,
          "RAROZURID_CONSOLE_FAILED_RUN=" + std::to_string(history.FailedRun),
          "RAROZURID_CONSOLE_RUNS=" + std::to_string(history.Runs),
      },
      kBrowserBound);
}

}  // namespace
}  // namespace e2e
