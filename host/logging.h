#pragma once
// Named loggers ("SysLogger", "WebServer", "WebLogger", ...). A logger asked for before logging
// is configured exists at once and writes nowhere; configuring logging later gives the same
// logger object its targets, so components may keep the pointer.
#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace host {

std::shared_ptr<spdlog::logger> GetLogger(const std::string& name);

}  // namespace host
