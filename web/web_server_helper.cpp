/*
 * Turns the loaded settings into a listening web server and takes it down again. A start checks
 * the settings and port, wires router, pages, sessions and status channel into a new server, then
 * leaves a thread waiting for that server to end. If it ends without a requested stop, that thread
 * puts the error on the completion future. Start, stop and restart share one mutex, and the two
 * Core methods expect it to be held.
 */
#include "web/web_server_helper.h"

#include <netinet/in.h>

#include <atomic>
#include <filesystem>

#include "host/embedded_resources.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "web/api/api_setup_wizard.h"
#include "web/http/http_server.h"
#include "web/http/response_headers.h"
#include "web/http/web_router.h"
#include "web/pages/mock_file_provider.h"
#include "web/payload/web_payload_json.h"
#include "web/routes/static_web_api_routes.h"
#include "web/status/ws_status_module.h"

namespace web {

namespace {

// Past this limit StopCore still releases the server, then throws.
constexpr auto kStopLimit = std::chrono::seconds(30);

std::shared_ptr<host::AppConfigs> Settings() {
  auto options = host::RuvGlobals::Options;
  auto app = options ? options->AppOption() : nullptr;
  if (!app)
    throw std::runtime_error("The settings are not loaded.");
  return app;
}

// One name containing "Resources.Static." is enough to pass; an empty list throws.
void CheckStaticResources() {
  for (const std::string& name : host::EmbeddedResources::Names()) {
    if (name.find("Resources.Static.") == std::string::npos)
      continue;
    if (name.find("Resources.") == std::string::npos)
      throw std::runtime_error("Embedded resource namespace is invalid.");
    return;
  }
  throw std::runtime_error("Embedded static resources were not found.");
}

}  // namespace

// The observer uses the server through a raw pointer to this object, so it must be joined before
// either is destroyed.
struct WebServerHelper::Run {
  std::unique_ptr<HttpServer> server;
  std::atomic<bool> cancelled{false};
  std::thread observer;
};

// The future is taken from the promise in the initialiser list, which works because
// completion_source_ is declared before completion_.
WebServerHelper::WebServerHelper()
    : logger_(host::GetLogger("WebServer")), completion_(completion_source_.get_future().share()) {
  EnsureWebPayloadJson();
}

WebServerHelper::~WebServerHelper() {
  try {
    // The observer captures this, and destroying a joinable std::thread would terminate the
    // process, so the run has to end here.
    StopWebServerAsync();
  } catch (...) {
    // Destruction at exit: the stop's failure was the caller's to see.
  }
}

int WebServerHelper::Port() const {
  return run_ && run_->server ? run_->server->Port() : 0;
}

void WebServerHelper::Fault(std::exception_ptr error) {
  std::lock_guard<std::mutex> hold(fault_lock_);
  // A promise accepts one result and a second set_exception would throw, so the first error wins
  // and later ones are dropped.
  if (faulted_)
    return;
  faulted_ = true;
  completion_source_.set_exception(error);
}

std::unique_ptr<HttpServer> WebServerHelper::BuildServer() {
  auto app = Settings();
  HttpServerOptions options;
  options.port = app->Port;
  if (app->SSL) {
    try {
      std::filesystem::path path = app->CertFile.value_or("");
      // A relative path counts from the working directory: "certs/a.p12" under "/srv/app" becomes
      // "/srv/app/certs/a.p12".
      if (path.is_relative())
        path = std::filesystem::current_path() / path;
      options.tls = TlsIdentity::LoadPkcs12(path.string(), app->CertPwd.value_or(""));
    } catch (...) {
      std::throw_with_nested(std::runtime_error("Unable to load the configured TLS certificate."));
    }
  }
  // Port 0 asks for a free port, so there is nothing to test beforehand.
  if (options.port != 0 && host::RuvUtilities::IsPortInUse(options.port))
    throw std::runtime_error("Web port already in use: " + std::to_string(options.port) + ".");
  try {
    logger_->debug("Web server State Changed - Created");
    CheckStaticResources();
    // Router and status module share this store, so both work with the same sessions.
    auto sessions = std::make_shared<SessionStore>();
    auto pages = std::make_shared<const MockFileProvider>();
    auto router = std::make_shared<WebRouter>(sessions, pages);
    StaticWebApiRoutes::RegisterAll(*router);
    router->Lock();
    logger_->debug("Web server State Changed - Loading");
    auto server = std::make_unique<HttpServer>(
        options,
        [router](const HttpRequest& request, HttpResponse& response) {
          router->Handle(request, response);
        },
        CompleteResponseHeaders);
    server->SetInlineHandler([router](const HttpRequest& request, HttpResponse& response) {
      return router->HandleStaticInline(request, response);
    });
    server->AddWebSocketModule(std::make_shared<WSStatusModule>("/status", sessions));
    return server;
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Unable to configure the web server."));
  }
}

void WebServerHelper::StartCore() {
  if (run_)
    throw std::runtime_error("Web server is already running.");
  // Before the port opens, so that no first-set-up call finds the code missing.
  ApiSetupWizard::IssueSetupCode();
  auto run = std::make_unique<Run>();
  run->server = BuildServer();
  run->server->Start();
  auto app = Settings();
  std::string scheme = app->SSL ? "https" : "http";
  // Read from the server, not the settings, because a configured 0 differs from the port in use.
  std::string port = std::to_string(run->server->Port());
  logger_->debug("Web server State Changed - Listening");
  logger_->info("Web server started, IPv4: {}://{}:{}, IPv6: {}://[{}]:{}", scheme,
                host::RuvUtilities::GetLanIp(AF_INET), port, scheme,
                host::RuvUtilities::GetLanIp(AF_INET6), port);
  Run* observed = run.get();
  run->observer = std::thread([this, observed] {
    std::shared_future<void> finished = observed->server->Finished();
    try {
      finished.get();
      // Even a normal finish is a fault unless StopCore set the flag first.
      if (!observed->cancelled)
        Fault(std::make_exception_ptr(std::runtime_error("Web server stopped unexpectedly.")));
    } catch (...) {
      if (!observed->cancelled)
        Fault(std::current_exception());
    }
  });
  // Assigned last, so a start that throws earlier leaves run_ null and can be tried again.
  run_ = std::move(run);
}

void WebServerHelper::StopCore() {
  if (!run_)
    return;
  std::unique_ptr<Run> run = std::move(run_);
  // Must precede Stop, or the observer could report the requested stop as a fault.
  run->cancelled = true;
  bool in_time = run->server->Stop(kStopLimit);
  if (run->observer.joinable())
    run->observer.join();
  run->server.reset();
  logger_->debug("Web server State Changed - Stopped");
  logger_->info("Web server stopped");
  if (!in_time)
    throw std::runtime_error("Web server did not stop within the time limit.");
}

void WebServerHelper::StartWebServerAsync() {
  std::lock_guard<std::mutex> hold(start_stop_);
  StartCore();
}

void WebServerHelper::StopWebServerAsync() {
  std::lock_guard<std::mutex> hold(start_stop_);
  StopCore();
}

void WebServerHelper::RestartWebServerAsync() {
  // One lock spans both steps, so no other start or stop gets between them. A stop that times out
  // throws, and no new server is started.
  std::lock_guard<std::mutex> hold(start_stop_);
  try {
    StopCore();
    StartCore();
  } catch (...) {
    Fault(std::current_exception());
    throw;
  }
}

}  // namespace web
