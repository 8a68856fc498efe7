#include <string>
#include <vector>

#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"
#include "globals/loaded_settings.h"
#include "host/logging.h"
#include "host/option_helper.h"
#include "host/program.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_schedule_manager.h"
#include "restore/restore_settlement.h"
#include "restore/ruv_restore_job.h"
#include "web/payload/web_payload_json.h"
#include "web/status/ws_status_module.h"
#include "web/web_server_helper.h"

int main(int argc, char** argv) {
  // Before any catalogue file is opened; the mapper is only read afterwards.
  docdb::BsonMapper& mapper = docdb::BsonMapper::Global();
  mapper.EnumsAsIntegers = true;
  catalogue::DovuRoAotMappings::Register(&mapper);
  host::OptionHelper::SetLoadedListener(host::LoadedSettings::Apply);
  // Before anything builds the application JSON context, which then knows the console's types.
  web::EnsureWebPayloadJson();
  jobs::EngineServices engine;
  engine.create_web_server = [] { return std::make_unique<web::WebServerHelper>(); };
  engine.update_overview_status = [](const std::string& domain, int32_t status) {
    web::WSStatusModule::UpdateOverviewStatus(domain, status);
  };
  engine.refresh_recent_histories = [](const std::string& domain) {
    try {
      web::WSStatusModule::RefreshRecentHistories(domain);
    } catch (const std::exception& error) {
      // A restore goes on whatever the console shows; the next pass reads the rows again.
      host::GetLogger("WebLogger")
          ->warn("Refreshing the recent histories failed: {}", error.what());
    }
  };
  engine.create_restore_job = [](const std::string& domain,
                                 const catalogue::RestoreJobDomain& request) {
    return std::make_unique<restore::RuvRestoreJob>(domain, request);
  };
  engine.settle_interrupted_restores = [](const std::string& domain, std::stop_token stop) {
    restore::SettleInterruptedRestores(domain, stop);
  };
  jobs::EngineServices::Install(std::move(engine));
  host::ProgramServices services;
  services.create_job_engine = [] { return std::make_unique<jobs::RuvScheduleManager>(); };
  return host::Program::Main(std::vector<std::string>(argv + 1, argv + argc), services);
}
