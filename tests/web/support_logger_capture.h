#pragma once
// Every line a named logger writes while this lives, at every level, as "level|message" lines.
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "host/logging.h"

namespace web::test_util {

class LoggerCapture {
 public:
  explicit LoggerCapture(const std::string& name)
      : logger_(host::GetLogger(name)), level_(logger_->level()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    sink->set_pattern("%l|%v");
    logger_->sinks().push_back(sink);
    logger_->set_level(spdlog::level::trace);
  }
  ~LoggerCapture() {
    logger_->sinks().pop_back();
    logger_->set_level(level_);
  }
  LoggerCapture(const LoggerCapture&) = delete;
  LoggerCapture& operator=(const LoggerCapture&) = delete;
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
};

}  // namespace web::test_util
