#pragma once
// Builds a wrapper against the fake for one user, with the fake clock and a logger whose lines
// the test can read.
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "google/google_api_base.h"
#include "tests/google/fake_google.h"

namespace google_test {

struct CapturedLog {
  std::shared_ptr<std::ostringstream> text = std::make_shared<std::ostringstream>();
  std::shared_ptr<spdlog::logger> logger;
  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*text);
    sink->set_pattern("%l|%v");
    logger = std::make_shared<spdlog::logger>("captured", sink);
    logger->set_level(spdlog::level::trace);
  }
  std::string Text() const { return text->str(); }
  bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }
};

template <class Api>
void Prepare(Api& api, FakeGoogle& fake, const std::string& user, google::GOOGLE_APP app,
             std::shared_ptr<FakeClock> clock, const CapturedLog& log) {
  api.ServiceAccountJson = fake.KeyJson();
  api.ImpersonatedUser = user;
  api.LogPrefix = google::GoogleApiBase::JobTag('R', 7);
  api.Owner = user;
  api.GoogleApp = app;
  api.RetryClock = std::move(clock);
  api.Logger = log.logger;
}

}  // namespace google_test
