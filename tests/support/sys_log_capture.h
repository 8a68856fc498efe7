#pragma once
// Every line "SysLogger" writes while it lives, at every level, as "level|message" lines. Header
// only: test_support does not link the host library, the binaries that include this do.
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include "host/logging.h"

namespace test_support {

class SysLogCapture {
 public:
  SysLogCapture() : logger_(host::GetLogger("SysLogger")), level_(logger_->level()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    sink->set_pattern("%l|%v");
    logger_->sinks().push_back(sink);
    logger_->set_level(spdlog::level::trace);
  }
  ~SysLogCapture() {
    logger_->sinks().pop_back();
    logger_->set_level(level_);
  }
  SysLogCapture(const SysLogCapture&) = delete;
  SysLogCapture& operator=(const SysLogCapture&) = delete;
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
};

}  // namespace test_support
