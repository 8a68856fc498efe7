#pragma once
// The servers the backup benchmark talks to, each started through tests/servers/run for the
// length of the run and stopped (its state removed) by the destructor, or by a watcher when the
// process dies first; and the fake Google server's admin routes.
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "bench/exit_guard.h"
#include "host/http_client.h"

namespace backup_bench {

class TestServer {
 public:
  // Starts `name` (fake-google, s3rver, ...) with its state under `state`; throws when it
  // does not come up.
  TestServer(std::string name, std::filesystem::path state);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // A value the server published in its env file.
  const std::string& Value(const std::string& key) const;

 private:
  void Run(const char* action) const;

  std::string name_;
  std::filesystem::path state_;
  bench_exit::ExitGuard stop_on_exit_;
  std::map<std::string, std::string> values_;
};

// POSTs and GETs under the fake's /__admin/; a status other than 200 throws.
class FakeAdmin {
 public:
  explicit FakeAdmin(std::string base_url);
  nlohmann::json Post(const std::string& route, const std::string& body);
  nlohmann::json Get(const std::string& route);
  // The answer's body as it came (file contents); safe to call from several threads.
  std::string GetBytes(const std::string& route);

 private:
  nlohmann::json Send(const std::string& method, const std::string& route, std::string body);
  std::string SendRaw(const std::string& method, const std::string& route, std::string body);

  std::string base_url_;
  host::HttpClient client_;
};

}  // namespace backup_bench
