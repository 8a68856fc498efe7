// ws_fanout_1000_ms: 1,000 WebSocket clients of the status channel over 10 signed-in sessions
// (one node process on the client CPUs); one status change of the domain, from the call that
// queues it to the last client's receipt. The channel batches changes every 200 ms; the engine
// clock is virtual for the row, so the batch is sent the moment the change is queued and the
// row measures the channel, not where in its 200 ms the change fell. Peer: a plain ws server in
// node on the server CPUs sending the same bytes to 1,000 clients. The median of 7 rounds each.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/web_bench/bench_rows.h"
#include "bench/web_bench/child_process.h"
#include "bench/web_bench/console_client.h"
#include "bench/web_bench/console_site.h"
#include "jobs/engine_clock.h"
#include "tests/jobs/virtual_clock.h"
#include "web/status/ws_status_module.h"

namespace web_bench {
namespace {

constexpr int kClients = 1000;
constexpr int kSessions = 10;
constexpr int kRounds = 7;
constexpr auto kLineLimit = std::chrono::seconds(120);

const std::string kSourceDir = RAROZURID_SOURCE_DIR;
const std::string kWsModule = kSourceDir + "/tests/node_modules/ws";

double EpochMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads a child's output file a line at a time as it grows.
class OutputLines {
 public:
  explicit OutputLines(std::filesystem::path path) : path_(std::move(path)) {}

  std::string Next() {
    const auto deadline = std::chrono::steady_clock::now() + kLineLimit;
    for (;;) {
      std::ifstream in(path_);
      in.seekg(static_cast<std::streamoff>(offset_));
      std::string line;
      if (std::getline(in, line) && !in.eof()) {
        offset_ += line.size() + 1;
        if (line.find("\"error\"") != std::string::npos)
          throw std::runtime_error("a ws child failed: " + line);
        return line;
      }
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("no line from " + path_.string());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::filesystem::path path_;
  size_t offset_ = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<std::string> ClientArgs(const std::string& url, const std::string& origin,
                                    const std::string& cookies) {
  return {"node",
          kSourceDir + "/bench/web_bench/ws_fanout_clients.mjs",
          kWsModule,
          url,
          origin,
          cookies,
          std::to_string(kClients)};
}

// Ours: each round queues a change and lets the channel's broadcast timer fire at once. Returns
// the round times and the text the clients received.
std::vector<double> OurRounds(BenchRun& run, const std::string& cookies, std::string& text,
                              std::vector<double>& updates) {
  auto clock = std::make_shared<jobs_test::VirtualClock>();
  jobs::EngineClock::Set(clock);
  const std::string origin = "http://127.0.0.1:" + std::to_string(run.port);
  ChildProcess clients(
      ClientArgs("ws://127.0.0.1:" + std::to_string(run.port) + "/status", origin, cookies),
      run.folder / "ws_ours.log", run.cores.clients);
  OutputLines lines(run.folder / "ws_ours.log");
  if (lines.Next() != "ready")
    throw std::runtime_error("our ws clients did not get ready");
  std::vector<double> rounds;
  for (int round = 1; round <= kRounds; ++round) {
    // The broadcast timer waits on the virtual clock: the change goes out when it moves.
    if (!clock->AwaitSleepers(1))
      throw std::runtime_error("the channel's broadcast timer does not wait");
    const double start = EpochMs();
    web::WSStatusModule::UpdateOverviewStatus(ConsoleSite::kDomain, round % 2 ? 5 : 10);
    updates.push_back(EpochMs() - start);
    clock->Advance(std::chrono::milliseconds(200));
    nlohmann::json result = nlohmann::json::parse(lines.Next());
    rounds.push_back(result["last"].get<double>() - start);
    text = result["text"];
  }
  // Wakes every waiter before the system clock takes over again.
  clock->Advance(std::chrono::hours(1));
  jobs::EngineClock::Set(nullptr);
  clients.Stop();
  return rounds;
}

std::vector<double> PeerRounds(BenchRun& run, const std::string& text) {
  const auto text_file = run.folder / "ws_peer.txt";
  std::ofstream(text_file) << text;
  ChildProcess server({"node", kSourceDir + "/bench/web_bench/ws_fanout_peer.mjs", kWsModule, "0",
                       text_file.string()},
                      run.folder / "ws_peer.log", run.cores.server);
  OutputLines server_lines(run.folder / "ws_peer.log");
  const int port = nlohmann::json::parse(server_lines.Next())["port"];
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ChildProcess clients(ClientArgs("ws://127.0.0.1:" + std::to_string(port) + "/", origin, "-"),
                       run.folder / "ws_peer_clients.log", run.cores.clients);
  OutputLines lines(run.folder / "ws_peer_clients.log");
  if (lines.Next() != "ready")
    throw std::runtime_error("the peer's ws clients did not get ready");
  std::vector<double> rounds;
  for (int round = 1; round <= kRounds; ++round) {
    ::kill(server.Pid(), SIGUSR1);
    const double sent = nlohmann::json::parse(server_lines.Next())["sent"];
    const double last = nlohmann::json::parse(lines.Next())["last"];
    rounds.push_back(last - sent);
  }
  clients.Stop();
  server.Stop();
  return rounds;
}

std::string RangeText(const std::vector<double>& rounds) {
  auto [low, high] = std::minmax_element(rounds.begin(), rounds.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.2f-%.2f ms", *low, *high);
  return text;
}

}  // namespace

void RunWsFanoutRow(BenchRun& run) {
  std::printf("ws fan-out: signing in %d sessions, then %d clients\n", kSessions, kClients);
  std::fflush(stdout);
  ConsoleClient client("http://127.0.0.1:" + std::to_string(run.port));
  std::string cookies;
  for (int i = 1; i <= kSessions; ++i) {
    const std::string cookie = client.SignIn(ConsoleSite::Email(i), ConsoleSite::kPassword).cookie;
    cookies += (i > 1 ? "," : "") + cookie.substr(cookie.find('=') + 1);
  }
  std::string text;
  std::vector<double> updates;
  const std::vector<double> ours = OurRounds(run, cookies, text, updates);
  const std::vector<double> peer = PeerRounds(run, text);
  std::printf(
      "ws fan-out to %d clients, %zu-byte message: ours %s (median %.2f; of it the status "
      "update's catalogue read %s), peer %s (median %.2f)\n",
      kClients, text.size(), RangeText(ours).c_str(), Median(ours), RangeText(updates).c_str(),
      RangeText(peer).c_str(), Median(peer));
  std::fflush(stdout);
  run.rows.push_back({"ws_fanout_1000_ms", Median(ours), Median(peer), "ms", true});
}

}  // namespace web_bench
