// How the hosted service ends: a stop request ends it quietly, even when the job engine gives up
// with a cancellation; any other end is fatal and sets exit status 1.
#include "host/ruv_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "host/operation_canceled_exception.h"

namespace host {
namespace {

class ScriptedEngine : public BackgroundJobEngine {
 public:
  explicit ScriptedEngine(std::function<void(std::stop_token)> run) : run_(std::move(run)) {}
  void ExecuteAsync(std::stop_token stop) override { run_(stop); }

 private:
  std::function<void(std::stop_token)> run_;
};

TEST(RuvServiceTest, OnlyAStopRequestEndsTheServiceNormally) {
  struct Case {
    const char* name;
    bool stop_requested;
    std::function<void(std::stop_token)> engine;
    bool fatal;
  };
  const auto cancels = [](std::stop_token) { throw OperationCanceledException(); };
  const auto fails = [](std::stop_token) { throw std::runtime_error("catalogue folder gone"); };
  const auto returns = [](std::stop_token) {};
  for (const Case& c : {
           Case{"returns after stop", true, returns, false},
           Case{"cancelled after stop", true, cancels, false},
           Case{"cancelled without stop", false, cancels, true},
           Case{"fails after stop", true, fails, true},
           Case{"fails", false, fails, true},
       }) {
    ProgramServices services;
    services.create_job_engine = [&] { return std::make_unique<ScriptedEngine>(c.engine); };
    RuvService service(services);
    std::stop_source stopping;
    if (c.stop_requested)
      stopping.request_stop();
    if (c.fatal) {
      EXPECT_ANY_THROW(service.ExecuteAsync(stopping.get_token())) << c.name;
      EXPECT_EQ(service.ExitStatus(), 1) << c.name;
    } else {
      EXPECT_NO_THROW(service.ExecuteAsync(stopping.get_token())) << c.name;
      EXPECT_EQ(service.ExitStatus(), 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace host
