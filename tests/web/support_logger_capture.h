#pragma once
// Every line a named logger writes while this lives, at every level, as "level|message" lines.
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>

#include "host/logging.h"

namespace web::test_util {

// Read while server threads still write, so the text is read under the sink's own lock.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string Text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    text_.append(line.data(), line.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

class LoggerCapture {
 public:
  explicit LoggerCapture(const std::string& name)
      : logger_(host::GetLogger(name)), level_(logger_->level()) {
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
  }
  ~LoggerCapture() {
    logger_->sinks().pop_back();
    logger_->set_level(level_);
  }
  LoggerCapture(const LoggerCapture&) = delete;
  LoggerCapture& operator=(const LoggerCapture&) = delete;
  std::string Text() const { return sink_->Text(); }

 private:
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
};

}  // namespace web::test_util
