#pragma once
// Named loggers ("SysLogger", "WebServer", "WebLogger", ...). A logger asked for before logging
// is configured exists at once and writes nowhere; configuring logging later gives the same
// logger object its targets, so components may keep the pointer.
#include <spdlog/logger.h>

#include "host/fmt_instantiations.h"

#include <exception>
#include <memory>
#include <string>

namespace host {

std::shared_ptr<spdlog::logger> GetLogger(const std::string& name);

// Logs a message with the full text of an error after it, as the file layouts place it.
void LogError(spdlog::logger& logger, spdlog::level::level_enum level, const std::string& message,
              const std::exception& error);

// The text form of an error: its type, its message and the errors nested in it.
std::string ErrorText(const std::exception& error);

// Separates the message from the error text inside one log record; layouts split at it.
inline constexpr char kExceptionSeparator = '\x1f';

}  // namespace host
