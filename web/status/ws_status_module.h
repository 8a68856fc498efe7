#pragma once
// The status channel at "/status": for each protected domain, whether a backup runs, its five
// newest events and the time to its next backup. Changes collect in a process-wide pending map
// that a timer sends every 200 ms; another re-reads every domain every 30 s. The state is
// process-wide, so a restarted server's module serves the same; the timers belong to the newest
// module. Only signed-in sessions of our own origin connect, and each client receives only its
// session's domains. The static members may be called from any thread, also with no module.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "web/http/websocket_module.h"
#include "web/payload/console_payloads.h"
#include "web/session/session_store.h"
#include "web/status/engine_timer.h"

namespace spdlog {
class logger;
}

namespace web {

class ApiCommons;

class WSStatusModule : public WebSocketModule {
 public:
  // A channel's pings keep its session alive this long after the channel opened, no longer.
  static constexpr std::chrono::hours kKeepAliveLimit{12};

  // `sessions` must outlive the module. Stops the previous module's timers and starts its own.
  WSStatusModule(std::string path, std::shared_ptr<SessionStore> sessions);
  ~WSStatusModule() override;

  // Status 0 or 5 marks the domain running, any other done; queues its status. Throws what the
  // catalogue read throws, after the running state has changed.
  static void UpdateOverviewStatus(const std::string& domain, int32_t status);
  // Queues the domain's new recent-history rows; throws what the catalogue read throws.
  static void RefreshRecentHistories(const std::string& domain);
  static bool IsDomainRunning(const std::string& domain);

  std::optional<std::string> Admit(const HttpRequest& request, HttpResponse& refusal) override;
  void OnClientConnected(const std::shared_ptr<WebSocketClient>& client) override;
  void OnMessageReceived(const std::shared_ptr<WebSocketClient>& client,
                         std::string_view text) override;
  void OnClientDisconnected(const std::shared_ptr<WebSocketClient>& client) override;

  void OnTimeoutRemain();
  void OnTimeoutBroadcast();

 private:
  // The signed-in session's domains, lower-cased; none when the session is gone or signed out.
  std::optional<std::vector<std::string>> SessionDomains(const std::string& session_id);

  std::shared_ptr<SessionStore> sessions_;
  std::shared_ptr<spdlog::logger> logger_;
  std::mutex opened_lock_;
  // When each client's channel opened, on the engine clock.
  std::unordered_map<const WebSocketClient*, std::chrono::system_clock::time_point> opened_;
  std::unique_ptr<EngineTimer> remain_timer_;
  std::unique_ptr<EngineTimer> broadcast_timer_;
};

}  // namespace web
