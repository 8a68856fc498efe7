#pragma once
// Builds, starts, restarts and stops the console's HTTP(S) server for the job engine, and tells
// it when a server ended without being asked to. Every start builds a new server (route table,
// sessions, pages). Start, restart and stop are serialised; each stop is bounded by 30 s.
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "jobs/engine_services.h"

namespace spdlog {
class logger;
}

namespace web {

class HttpServer;

class WebServerHelper : public jobs::IWebServer {
 public:
  WebServerHelper();
  ~WebServerHelper() override;

  // Returns once the server listens; throws what kept it from listening.
  void StartWebServerAsync() override;
  void StopWebServerAsync() override;
  // A failure of either step is also set on the completion.
  void RestartWebServerAsync() override;
  // Never ends well: it only ever takes the error that ended a server on its own, or that of
  // a failed restart.
  std::shared_future<void> Completion() override { return completion_; }

  // The port of the running server (tests start it on a free one); 0 when none runs.
  int Port() const;

 private:
  struct Run;

  void StartCore();
  void StopCore();
  std::unique_ptr<HttpServer> BuildServer();
  void Fault(std::exception_ptr error);

  std::shared_ptr<spdlog::logger> logger_;
  std::mutex start_stop_;
  std::mutex fault_lock_;
  bool faulted_ = false;
  std::promise<void> completion_source_;
  std::shared_future<void> completion_;
  std::unique_ptr<Run> run_;
};

}  // namespace web
