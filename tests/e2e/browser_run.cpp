/*
 * Clears old screenshots by name prefix, then runs the given test files in one node process
 * against a server that is already up, and stops that server whether or not the tests passed.
 */
#include "tests/e2e/browser_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>

namespace e2e {

namespace fs = std::filesystem;

void BrowserRun::ClearScreenshots(const std::string& prefix) {
  std::error_code ec;
  fs::create_directories(RAROZURID_CONSOLE_SCREENSHOTS, ec);
  // With the error code, a folder that cannot be opened yields an end iterator instead of an
  // exception, so nothing is removed.
  for (const auto& entry : fs::directory_iterator(RAROZURID_CONSOLE_SCREENSHOTS, ec)) {
    if (entry.path().filename().string().starts_with(prefix))
      fs::remove(entry.path(), ec);
  }
}

void BrowserRun::Run(ServerProcess& server, const std::vector<std::string>& files,
                     const std::vector<std::string>& environment, std::chrono::seconds bound) {
  ServerStart run;
  run.executable = "/usr/bin/env";
  run.arguments = {"node", "--test", "--test-concurrency=1", "--test-reporter=spec"};
  run.arguments.insert(run.arguments.end(), files.begin(), files.end());
  run.environment = environment;
  run.environment.push_back(std::string("RAROZURID_CONSOLE_SCREENSHOTS=") +
                            RAROZURID_CONSOLE_SCREENSHOTS);
  ServerProcess browser(run);
  std::optional<int> status = browser.WaitExit(bound);
  // No status means the bound passed; the empty optional also differs from 0, so the expectation
  // below fails.
  if (!status)
    browser.Signal(SIGKILL);
  EXPECT_EQ(status, 0) << browser.Output() << "\n--- the server's output:\n" << server.Output();

  server.Signal(SIGTERM);
  server.WaitExit(std::chrono::seconds(60));
}

}  // namespace e2e
