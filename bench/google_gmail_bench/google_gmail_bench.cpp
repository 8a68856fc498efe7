// Raw Gmail downloads through the Gmail wrapper against the fake Google server (started here
// on loopback): the whole mailbox listed, then fetched in batches of 50 as the wrapper does.
// Measured on the client side only: process CPU time per message, and messages per second.
// The peer is the budget of 250 us of CPU per message (4000 messages per second on one core).
// Usage: google_gmail_bench [MESSAGES] [BYTES] (5000 messages of 16384 bytes by default).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/exit_guard.h"
#include "google/google_endpoints.h"
#include "google/google_gmail_api.h"
#include "host/http_client.h"
#include "host/proxy_http_client_factory.h"

namespace {

// Peer of both rows: 250 us of CPU a message is also 1e6 / 250 = 4000 messages a second for one
// core.
constexpr double kBudgetMicros = 250.0;

// User plus system time of all threads of this process. RUSAGE_SELF leaves out child processes, so
// the server started through the script does not count.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The fake server for the length of the run; a watcher stops it when the process dies first.
class FakeServer {
 public:
  // Members are initialised in the order they are declared, so state_ must stay ahead of
  // stop_on_exit_, whose command is built from it.
  FakeServer()
      : state_(std::filesystem::temp_directory_path() / ("gmail-bench-" + std::to_string(::getpid()))),
        stop_on_exit_("'" + Script() + "' fake-google stop '" + state_.string() + "' >/dev/null 2>&1; rm -rf '" +
                      state_.string() + "'") {
    std::filesystem::create_directories(state_);
    Run("start");
    std::ifstream env(state_ / "fake-google" / "env");
    std::string line;
    while (std::getline(env, line)) {
      // Splits at the first '=' only, so a value may contain more of them: "A=b=c" stores "b=c"
      // under "A". Lines without one are skipped.
      auto eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // An env file that is missing or cannot be opened leaves the map empty, so this check covers
    // that case too.
    if (values_.count("BASE_URL") == 0) throw std::runtime_error("the fake Google server did not start");
  }
  ~FakeServer() {
    // The script is given the state folder as an argument, so the folder is removed only after the
    // stop.
    Run("stop");
    std::filesystem::remove_all(state_);
  }
  std::string Value(const std::string& key) { return values_.at(key); }

 private:
  static std::string Script() { return std::string(RAROZURID_SOURCE_DIR) + "/tests/servers/run"; }
  void Run(const char* action) {
    std::string command = Script() + " fake-google " + action + " " + state_.string() + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error(std::string("fake server ") + action + " failed");
  }
  std::filesystem::path state_;
  bench_exit::ExitGuard stop_on_exit_;
  std::map<std::string, std::string> values_;
};

void Result(const char* row, double ours, double peer, const char* unit, int lower_is_better) {
  std::printf("RESULT %s ours=%.2f peer=%.2f ratio=%.4f unit=%s lower_is_better=%d\n", row, ours, peer, ours / peer, unit,
              lower_is_better);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  int size = argc > 2 ? std::atoi(argv[2]) : 16384;
  FakeServer fake;
  auto endpoints = google::GoogleEndpoints::AllAt(fake.Value("BASE_URL"));
  endpoints.token_uris.push_back(fake.Value("TOKEN_URI"));
  // Installed before the wrapper makes its credential and service further down.
  google::GoogleEndpoints::SetCurrent(endpoints);

  host::HttpClientOptions plain;
  plain.proxy = host::WebProxy{};
  host::HttpClient admin(plain);
  // Any status but 200 ends the benchmark with the response body in the message. These calls all
  // come before the clocks start.
  auto call = [&](const std::string& path, const nlohmann::json& body) {
    host::HttpRequest request;
    request.method = "POST";
    request.url = fake.Value("BASE_URL") + "/__admin/" + path;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();
    auto response = admin.Send(request);
    if (response.status != 200) throw std::runtime_error(path + ": " + response.body);
  };
  const std::string user = "bench@example.com";
  call("seed", {{"users", {{{"primaryEmail", user}}}}});
  call("gmail/" + user + "/generate", {{"count", count}, {"size", size}});

  std::ifstream key_file(fake.Value("KEY_FILE"));
  std::stringstream key;
  key << key_file.rdbuf();
  google::GoogleGmailApi api;
  api.ServiceAccountJson = key.str();
  api.ImpersonatedUser = user;
  api.LogPrefix = google::GoogleApiBase::JobTag('B', 1);
  api.Owner = user;
  api.GoogleApp = google::GOOGLE_APP::GMAIL;
  api.HttpClientFactory = host::ProxyHttpClientFactory::Create(host::WebProxy{}, true);
  api.Service = api.GetGmailService(api.GetCredential());

  auto stubs = api.ListAllMessagesAsync({});
  std::vector<std::string> ids;
  for (const auto& m : stubs) ids.push_back(*m.Id);
  // A short listing would otherwise pass unnoticed, because the figures below divide by what was
  // downloaded and not by the count asked for.
  if (static_cast<int>(ids.size()) != count) throw std::runtime_error("the mailbox listing is incomplete");

  // The backup task hands the wrapper a few hundred ids at a time.
  double cpu_start = CpuSeconds();
  auto wall_start = std::chrono::steady_clock::now();
  size_t downloaded = 0;
  int64_t bytes = 0;
  for (size_t start = 0; start < ids.size(); start += 500) {
    // The end is capped at the list's size: 1200 ids give groups of 500, 500 and 200.
    std::vector<std::string> group(ids.begin() + start, ids.begin() + std::min(ids.size(), start + 500));
    for (const auto& m : api.BatchDownloadMessageAsync(group, {})) {
      // A message that could not be fetched comes back as a placeholder in the result, so without
      // this test it would be counted as a download.
      if (google::GoogleGmailApi::IsPlaceholder(m)) throw std::runtime_error("download failed: " + m.Snippet.value_or(""));
      ++downloaded;
      bytes += static_cast<int64_t>(m.Raw->size());
    }
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  double cpu = CpuSeconds() - cpu_start;
  std::printf("downloaded %zu messages (%lld bytes of raw text) in %.2f s, %.2f s CPU\n", downloaded,
              static_cast<long long>(bytes), wall, cpu);
  // For example, 1 s of CPU over 5000 messages is 200 us each, a ratio of 0.8. In this row a ratio
  // below 1 is within the budget, in the next one a ratio above 1 is.
  Result("gmail_raw_download_cpu_per_message", cpu / downloaded * 1e6, kBudgetMicros, "us", 1);
  Result("gmail_raw_download_messages_per_second", downloaded / wall, 1e6 / kBudgetMicros, "messages/s", 0);
  return 0;
}
