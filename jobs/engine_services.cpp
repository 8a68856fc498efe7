#include "jobs/engine_services.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "host/logging.h"
#include "host/ruv_globals.h"
#include "jobs/email_notification_sender.h"
#include "jobs/ruv_clean_data_schedule.h"
#include "jobs/ruv_report_schedule.h"

namespace jobs {
namespace {

// Until the web console exists there is no server to run: it starts, never ends by itself and
// stops at once.
class StandInWebServer : public IWebServer {
 public:
  void StartWebServerAsync() override {}
  void StopWebServerAsync() override {}
  void RestartWebServerAsync() override {}
  std::shared_future<void> Completion() override { return completion_; }

 private:
  std::promise<void> never_;
  std::shared_future<void> completion_ = never_.get_future().share();
};

class StandInRestoreJob : public IRestoreJob {
 public:
  void ExecuteAsync(std::stop_token) override {
    throw std::runtime_error("Restore is not available in this build.");
  }
};

EngineServices WithDefaults(EngineServices services) {
  if (!services.create_web_server)
    services.create_web_server = [] { return std::make_unique<StandInWebServer>(); };
  if (!services.update_overview_status)
    services.update_overview_status = [](const std::string&, int32_t) {};
  if (!services.create_restore_job)
    services.create_restore_job = [](const std::string&, const catalogue::RestoreJobDomain&) {
      return std::make_unique<StandInRestoreJob>();
    };
  if (!services.refresh_recent_histories)
    services.refresh_recent_histories = [](const std::string&) {};
  if (!services.settle_interrupted_restores)
    services.settle_interrupted_restores = [](const std::string&, std::stop_token) {};
  if (!services.create_cleanup_scheduler)
    services.create_cleanup_scheduler = [] { return std::make_unique<RuvCleanDataSchedule>(); };
  if (!services.send_report)
    services.send_report = [](std::stop_token) { RuvReportSchedule().SendReportAsync(); };
  if (!services.send_storage_alert)
    services.send_storage_alert = [](EmailNotificationRequest& request, std::stop_token stop) {
      std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
      if (!options || !options->AppOption()) {
        host::GetLogger("SysLogger")
            ->error("Send " + request.ReportType + " failed: the settings are not loaded.");
        return false;
      }
      return EmailNotificationSender().SendAsync(request, *options->AppOption(), stop);
    };
  return services;
}

std::mutex& ServicesLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const EngineServices>& ServicesSlot() {
  static std::shared_ptr<const EngineServices> services =
      std::make_shared<const EngineServices>(WithDefaults({}));
  return services;
}

}  // namespace

const EngineServices& EngineServices::Current() {
  std::lock_guard lock(ServicesLock());
  // Installed services are kept for the life of the process, so the reference stays valid.
  return *ServicesSlot();
}

void EngineServices::Install(EngineServices services) {
  auto installed = std::make_shared<const EngineServices>(WithDefaults(std::move(services)));
  std::lock_guard lock(ServicesLock());
  static std::vector<std::shared_ptr<const EngineServices>> kept;
  kept.push_back(ServicesSlot());
  ServicesSlot() = std::move(installed);
}

}  // namespace jobs
