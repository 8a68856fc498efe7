#pragma once
// The browser half of a console test: node's test runner over .test.mjs files (playwright-core,
// Debian's chromium) against a started server, one file after another, and the screenshots
// folder the files write to (the build's tests/e2e/screenshots/).
#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/server_process.h"

namespace e2e {

struct BrowserRun {
  // Removes the screenshots whose names begin with `prefix`, so that an earlier run's cannot
  // pass for this one's; the other tests' stay.
  static void ClearScreenshots(const std::string& prefix);
  // Runs the files with NAME=VALUE `environment`, expects the runner to succeed within `bound`
  // (its output and the server's tell why not), then stops the server.
  static void Run(ServerProcess& server, const std::vector<std::string>& files,
                  const std::vector<std::string>& environment, std::chrono::seconds bound);
};

}  // namespace e2e
