#include "bench/backup_bench/bench_servers.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace backup_bench {

namespace {

std::string ServerScript() {
  return std::string(RAROZURID_SOURCE_DIR).append("/tests/servers/run");
}

host::HttpClientOptions PlainOptions() {
  host::HttpClientOptions options;
  options.proxy = host::WebProxy{};
  options.overall_timeout = std::chrono::seconds(600);
  return options;
}

}  // namespace

TestServer::TestServer(std::string name, std::filesystem::path state)
    : name_(std::move(name)),
      state_(std::move(state)),
      stop_on_exit_("'" + ServerScript() + "' " + name_ + " stop '" + state_.string() +
                    "' >/dev/null 2>&1; rm -rf '" + (state_ / name_).string() + "'") {
  std::filesystem::create_directories(state_);
  Run("start");
  std::ifstream env(state_ / name_ / "env");
  std::string line;
  while (std::getline(env, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos)
      values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (values_.count("READY") == 0)
    throw std::runtime_error("the test server " + name_ + " did not start");
}

TestServer::~TestServer() {
  try {
    Run("stop");
  } catch (const std::exception&) {
  }
  std::error_code ec;
  std::filesystem::remove_all(state_ / name_, ec);
}

const std::string& TestServer::Value(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end())
    throw std::runtime_error(name_ + " published no " + key);
  return it->second;
}

void TestServer::Run(const char* action) const {
  std::string command = ServerScript()
                            .append(" ")
                            .append(name_)
                            .append(" ")
                            .append(action)
                            .append(" '")
                            .append(state_.string())
                            .append("' >/dev/null");
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error(name_ + " " + action + " failed");
}

FakeAdmin::FakeAdmin(std::string base_url)
    : base_url_(std::move(base_url)), client_(PlainOptions()) {}

nlohmann::json FakeAdmin::Post(const std::string& route, const std::string& body) {
  return Send("POST", route, body);
}

nlohmann::json FakeAdmin::Get(const std::string& route) {
  return Send("GET", route, "");
}

nlohmann::json FakeAdmin::Send(const std::string& method, const std::string& route,
                               std::string body) {
  return nlohmann::json::parse(SendRaw(method, route, std::move(body)));
}

std::string FakeAdmin::GetBytes(const std::string& route) {
  return SendRaw("GET", route, "");
}

std::string FakeAdmin::SendRaw(const std::string& method, const std::string& route,
                               std::string body) {
  host::HttpRequest request;
  request.method = method;
  request.url = base_url_ + "/__admin/" + route;
  if (method == "POST")
    request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  host::HttpResponse response = client_.Send(request);
  if (response.status != 200)
    throw std::runtime_error("fake admin " + route + ": " + std::to_string(response.status) + " " +
                             response.body.substr(0, 300));
  return std::move(response.body);
}

}  // namespace backup_bench
