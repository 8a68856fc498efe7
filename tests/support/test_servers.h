#pragma once
// Reads what a test server published when CTest started it (tests/servers/run).
// A test that needs a server names it in its binary's SERVERS list; Value() fails the
// current test with a clear message when the server is not running.
#include <map>
#include <string>

namespace test_support {

class TestServer {
 public:
  explicit TestServer(const std::string& name);
  bool IsRunning() const { return !values_.empty(); }
  // The value published under key; adds a test failure and returns "" when absent.
  std::string Value(const std::string& key) const;
  int Port(const std::string& key = "PORT") const;

 private:
  std::string name_;
  std::map<std::string, std::string> values_;
};

// The repository root, for fixture files under tests/.
std::string SourceDir();

}  // namespace test_support
