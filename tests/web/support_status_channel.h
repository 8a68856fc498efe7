#pragma once
// The status channel on a real server: an OverviewSite's settings and catalogues, the console's
// route table, the channel's module at "/status", sessions on a clock the test moves, and the
// engine clock virtual, so that the channel's 200 ms and 30 s timers fire when the test says.
// Domain names are new for every rig: the channel's state is process-wide.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/catalogue_enums.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/web/support_overview_site.h"
#include "web/http/http_server.h"
#include "web/session/session_store.h"
#include "web/status/ws_status_module.h"

namespace web_test {

class StatusChannelRig {
 public:
  struct Options {
    size_t queue_limit = 256 * 1024;
    int send_buffer = 64 * 1024;
  };
  explicit StatusChannelRig(Options options);
  StatusChannelRig() : StatusChannelRig(Options{}) {}
  ~StatusChannelRig();

  // A configured domain named after `stem` and this rig ("alpha" → "alpha-3.example").
  std::string AddDomain(const std::string& stem, const std::string& crontab = "");
  // A session signed in as a domain operator of `domains`, the first its current domain.
  std::shared_ptr<web::Session> SignIn(const std::vector<std::string>& domains);
  int Port() const { return server_->Port(); }
  web::WSStatusModule& Module() { return *module_; }
  web::SessionStore& Sessions() { return *sessions_; }
  jobs_test::VirtualClock& Clock() { return *clock_; }
  OverviewSite& Site() { return site_; }

  // Lets both channel timers reach their next wait, then moves the engine clock on by `by`.
  void Tick(std::chrono::milliseconds by = std::chrono::milliseconds(200));
  // Moves the sessions' clock on.
  void AgeSessions(std::chrono::minutes by) {
    session_age_minutes_ += static_cast<int>(by.count());
  }
  // Stops the server and builds another over the same sessions (a restart).
  void Restart();

 private:
  void StartServer();

  Options options_;
  OverviewSite site_;
  std::shared_ptr<jobs_test::VirtualClock> clock_;
  std::atomic<int> session_age_minutes_{0};
  std::shared_ptr<web::SessionStore> sessions_;
  std::shared_ptr<web::WSStatusModule> module_;
  std::unique_ptr<web::HttpServer> server_;
  int number_;
};

// The "overview" object of a pushed message; null when the text is not one.
nlohmann::json OverviewOf(const std::string& text);

}  // namespace web_test
