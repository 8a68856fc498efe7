#include "host/ruv_service.h"

#include "host/logging.h"
#include "host/operation_canceled_exception.h"

namespace host {

RuvService::RuvService(ProgramServices services) : services_(std::move(services)) {}

RuvService::~RuvService() = default;

void RuvService::ExecuteAsync(std::stop_token stopping) {
  auto logger = GetLogger("SysLogger");
  try {
    if (!services_.create_job_engine)
      return;
    auto engine = services_.create_job_engine();
    engine->ExecuteAsync(stopping);
  } catch (const std::exception& e) {
    // Giving up because the host asked it to stop is the normal way out.
    if (stopping.stop_requested() && dynamic_cast<const OperationCanceledException*>(&e))
      return;
    LogError(*logger, spdlog::level::critical,
             "RarOzurid service stopped due to a fatal startup or runtime error", e);
    exit_status_ = 1;
    throw;
  }
}

}  // namespace host
