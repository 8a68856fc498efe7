/*
 * Runs the status channel on a real HTTP server while the test controls time. The engine clock is
 * virtual and moves only through the rig's clock, whereas the session store reads the steady clock
 * plus an offset in minutes. Server and module are built together and replaced together by a
 * restart, but the session store stays the same throughout. A rig number taken from a process-wide
 * counter keeps domain names apart.
 */
#include "tests/web/support_status_channel.h"

#include <gtest/gtest.h>

#include <atomic>

#include "catalogue/system_user.h"
#include "host/ruv_globals.h"
#include "jobs/engine_clock.h"
#include "web/http/response_headers.h"
#include "web/http/web_router.h"
#include "web/pages/mock_file_provider.h"
#include "web/routes/static_web_api_routes.h"

namespace web_test {

StatusChannelRig::StatusChannelRig(Options options) : options_(options) {
  static std::atomic<int> rigs{0};
  number_ = ++rigs;
  clock_ = std::make_shared<jobs_test::VirtualClock>(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          OverviewSite::Now().ToInstant(host::LocalTimeZone())));
  jobs::EngineClock::Set(clock_);
  // The store's clock reads a member of this rig, so the store must not be used once the rig is
  // gone. The offset is atomic because server threads may read it while the test moves it.
  sessions_ = std::make_shared<web::SessionStore>(10000, [this] {
    return std::chrono::steady_clock::now() + std::chrono::minutes(session_age_minutes_.load());
  });
  StartServer();
}

StatusChannelRig::~StatusChannelRig() {
  // The server stops before the module is released, so no connection is still being served by a
  // module on its way out.
  server_->Stop();
  server_.reset();
  module_.reset();
}

void StatusChannelRig::StartServer() {
  module_ = std::make_shared<web::WSStatusModule>("/status", sessions_);
  auto router =
      std::make_shared<web::WebRouter>(sessions_, std::make_shared<const web::MockFileProvider>());
  web::StaticWebApiRoutes::RegisterAll(*router);
  router->Lock();
  web::HttpServerOptions server_options;
  // Port 0 lets the system pick a free port, so read Port() again after a restart.
  server_options.port = 0;
  server_options.io_threads = 2;
  server_options.worker_threads = 4;
  server_options.websocket_queue_limit = options_.queue_limit;
  server_options.websocket_send_buffer = options_.send_buffer;
  // The handler's copy of the pointer keeps the router alive as long as the server holds the
  // handler.
  server_ = std::make_unique<web::HttpServer>(
      server_options,
      [router](const web::HttpRequest& request, web::HttpResponse& response) {
        router->Handle(request, response);
      },
      web::CompleteResponseHeaders);
  server_->AddWebSocketModule(module_);
  server_->Start();
}

void StatusChannelRig::Restart() {
  server_->Stop();
  server_.reset();
  // References obtained from Module() before this point are dangling afterwards.
  module_.reset();
  StartServer();
}

std::string StatusChannelRig::AddDomain(const std::string& stem, const std::string& crontab) {
  const std::string name = stem + "-" + std::to_string(number_) + ".example";
  site_.AddDomain(name, [&crontab](catalogue::DomainInfo& info) {
    if (!crontab.empty())
      info.BakCrontab = crontab;
  });
  return name;
}

std::shared_ptr<web::Session> StatusChannelRig::SignIn(const std::vector<std::string>& domains) {
  catalogue::SystemUser user;
  user.UID = 7;
  user.Uname = "jane doe";
  // The list must not be empty. Sessions with the same first domain share this address and
  // therefore the same owner.
  user.Email = "jane@" + domains.front();
  user.Role = catalogue::SystemUserRole::DomainOperator;
  user.Domains = std::vector<catalogue::OptionalText>(domains.begin(), domains.end());
  std::shared_ptr<web::Session> session = sessions_->Create();
  session->Set(host::RuvGlobals::SS_CurrentUser, user);
  session->Set(host::RuvGlobals::SS_CurrentDomain, domains.front());
  session->Set(host::RuvGlobals::SS_EncryptionKey, std::string(OverviewSite::kFormKey));
  sessions_->SetOwner(session, *user.Email);
  return session;
}

void StatusChannelRig::Tick(std::chrono::milliseconds by) {
  // A failed assertion leaves only this function: the clock stays where it was and the test
  // carries on.
  ASSERT_TRUE(clock_->AwaitSleepers(2)) << "the channel's timers did not wait";
  clock_->Advance(by);
}

nlohmann::json OverviewOf(const std::string& text) {
  // Parsing without exceptions turns bad text into a discarded value, which the object check
  // rejects.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("overview"))
    return nullptr;
  return message["overview"];
}

}  // namespace web_test
