#include "host/logging.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace host {

std::shared_ptr<spdlog::logger> GetLogger(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name);
  logger->set_level(spdlog::level::off);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace host
