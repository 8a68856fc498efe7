/*
 * Loads a server's KEY=VALUE lines from its env file into a map once, at construction; without the
 * variable or the file the map stays empty, and the first look-up reports it.
 */
#include "tests/support/test_servers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace test_support {

TestServer::TestServer(const std::string& name) : name_(name) {
  const char* dir = std::getenv("RAROZURID_TEST_SERVERS");
  if (dir == nullptr) return;
  std::ifstream env(std::string(dir) + "/" + name + "/env");
  std::string line;
  while (std::getline(env, line)) {
    // Only the first '=' splits, so "K=a=b" gives the value "a=b".
    auto eq = line.find('=');
    if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

std::string TestServer::Value(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    ADD_FAILURE() << "test server '" << name_ << "' has no value " << key
                  << " (is it listed in the test binary's SERVERS?)";
    return "";
  }
  return it->second;
}

int TestServer::Port(const std::string& key) const {
  std::string v = Value(key);
  return v.empty() ? 0 : std::atoi(v.c_str());
}

std::string SourceDir() {
  const char* dir = std::getenv("RAROZURID_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

}  // namespace test_support
