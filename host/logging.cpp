/*
 * Creates named loggers on demand through spdlog's registry and turns exceptions into text. A new
 * logger starts switched off, and ConfigureNewLogger sets its level and targets if a configuration
 * is active.
 */
#include "host/logging.h"

#include <cxxabi.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <typeinfo>

namespace host {
namespace {

std::string TypeName(const std::exception& error) {
  int status = 0;
  const char* mangled = typeid(error).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  return name;
}

}  // namespace

void ConfigureNewLogger(spdlog::logger& logger);  // logging_configuration.cpp

std::shared_ptr<spdlog::logger> GetLogger(const std::string& name) {
  static std::mutex mutex;
  // Covers both lookup and registration: without it two threads could create the same name, and
  // register_logger throws on a duplicate.
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name))
    return existing;
  auto logger = std::make_shared<spdlog::logger>(name);
  logger->set_level(spdlog::level::off);
  ConfigureNewLogger(*logger);
  spdlog::register_logger(logger);
  return logger;
}

std::string ErrorText(const std::exception& error) {
  std::string text = TypeName(error) + ": " + error.what();
  // rethrow_if_nested does nothing without a nested error, which ends the recursion; one nested
  // level gives "Outer: a ---> Inner: b".
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    text += " ---> " + ErrorText(inner);
  } catch (...) {
    text += " ---> unknown error";
  }
  return text;
}

void LogError(spdlog::logger& logger, spdlog::level::level_enum level, const std::string& message,
              const std::exception& error) {
  logger.log(level, "{}{}{}", message, kExceptionSeparator, ErrorText(error));
}

}  // namespace host
