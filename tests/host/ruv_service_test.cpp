// How the hosted service ends: a stop request ends it quietly, even when the job engine gives up
// with a cancellation; any other end is fatal and sets exit status 1, and the process then ends
// at once, its logs written, without destroying static state under parts left running.
#include "host/ruv_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/operation_canceled_exception.h"
#include "host/program.h"
#include "host/ruv_utilities.h"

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

// Stands for the process-wide state a part left running still uses: destroying it at exit is
// what a crash after a failed shut-down looks like, so its destructor ends the process with 3.
struct StaticStateInUse {
  ~StaticStateInUse() { std::_Exit(3); }
};

TEST(RuvServiceTest, AFatalEndLeavesTheProcessAtOnceWithItsLogsWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  namespace fs = std::filesystem;
  // The program writes its files beside the executable: those this test makes go afterwards.
  const fs::path folder = RuvUtilities::GetCurrentFolder();
  std::vector<fs::path> made;
  for (const char* name : {"logging.json", "appsettings.json", "logs"}) {
    if (!fs::exists(folder / name))
      made.push_back(folder / name);
  }
  EXPECT_EXIT(
      {
        static StaticStateInUse state;
        ProgramServices services;
        services.create_job_engine = [] {
          return std::make_unique<ScriptedEngine>([](std::stop_token) {
            // A part that ignored its stop, still running when the engine gives up.
            std::thread([] {
              std::promise<void> never;
              never.get_future().wait();
            }).detach();
            throw std::runtime_error("Failed to stop all RarOzurid background tasks.");
          });
        };
        std::exit(Program::Main({"--console"}, services));
      },
      ::testing::ExitedWithCode(1), "");
  std::string logs;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder / "logs")) {
    if (entry.path().filename().string().starts_with("Srv_")) {
      std::ifstream in(entry.path());
      std::ostringstream text;
      text << in.rdbuf();
      logs += text.str();
    }
  }
  EXPECT_NE(logs.find("Failed to stop all RarOzurid background tasks."), std::string::npos);
  for (const fs::path& path : made)
    fs::remove_all(path);
}

}  // namespace
}  // namespace host
