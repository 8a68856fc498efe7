#pragma once
// What the job engine reaches of the parts built above it or beside it, through small
// interfaces that app/ wires: the web server, the status channel and the restore job, served by
// stand-ins until app/ wires them. The nightly clean-up scheduler, the report schedule's job
// and the storage-alert mail default to the engine's own; tests install others. Install once
// before the engine starts; read from any thread afterwards.
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include "catalogue/restore_job_domain.h"

namespace jobs {

struct EmailNotificationRequest;

// The web console's HTTP server.
class IWebServer {
 public:
  virtual ~IWebServer() = default;
  // Throws when the server cannot start.
  virtual void StartWebServerAsync() = 0;
  // Bounded at 30 s; throws a timeout error past that.
  virtual void StopWebServerAsync() = 0;
  virtual void RestartWebServerAsync() = 0;
  // Ends only when a server run ended without a stop request, with the error "Web server
  // stopped unexpectedly.".
  virtual std::shared_future<void> Completion() = 0;
};

// One queued restore request of a domain; the queue destroys it after ExecuteAsync, whatever
// its outcome.
class IRestoreJob {
 public:
  virtual ~IRestoreJob() = default;
  // Runs the request to its end; a stop while it waits for the data gate throws
  // host::OperationCanceledException. Other errors pass to the caller.
  virtual void ExecuteAsync(std::stop_token stop) = 0;
};

// The nightly clean-up scheduler.
class ICleanupScheduler {
 public:
  virtual ~ICleanupScheduler() = default;
  virtual bool StartAsync() = 0;
  // True when it stopped within 30 s.
  virtual bool StopAsync() = 0;
  // Ends only when the scheduler ended on its own.
  virtual std::shared_future<void> Completion() = 0;
};

struct EngineServices {
  std::function<std::unique_ptr<IWebServer>()> create_web_server;
  // Marks the domain running for status 0 or 5 and done otherwise on the status channel.
  std::function<void(const std::string& domain, int32_t status)> update_overview_status;
  std::function<std::unique_ptr<IRestoreJob>(const std::string& domain,
                                             const catalogue::RestoreJobDomain& request)>
      create_restore_job;
  // Tells the status channel that the domain's recent restore history changed; never throws.
  std::function<void(const std::string& domain)> refresh_recent_histories;
  // At start-up, before the repair fails the rows of interrupted restores: settles the rows a
  // killed restore had handed to Google against its container. Never throws.
  std::function<void(const std::string& domain, std::stop_token)> settle_interrupted_restores;
  std::function<std::unique_ptr<ICleanupScheduler>()> create_cleanup_scheduler;
  // The report schedule's job: one periodic summary.
  std::function<void(std::stop_token)> send_report;
  // Delivers a storage alert; never throws.
  std::function<bool(EmailNotificationRequest&, std::stop_token)> send_storage_alert;

  // The services in force: the installed ones, each empty member served by its default.
  static const EngineServices& Current();
  // Replaces the services; empty members take their defaults.
  static void Install(EngineServices services);
};

}  // namespace jobs
