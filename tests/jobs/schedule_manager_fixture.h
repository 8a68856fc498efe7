#pragma once
// What the schedule manager's tests share: fake schedules, web server and clean-up scheduler
// that write what they are asked into one journal (and can refuse, throw or hang), a log capture
// a test can wait on, and a harness that runs the whole engine on virtual time with real
// settings and catalogues in a temporary folder.
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "globals/ruv_globals_catalogue.h"
#include "host/logging.h"
#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "jobs/command_queue.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_schedule_manager.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/temp_folder.h"

namespace manager_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real-time safety net of every wait for another thread; reaching it is a test failure.
constexpr std::chrono::seconds kRealLimit{30};

// An ordered record of what the fakes were asked.
class Journal {
 public:
  void Add(const std::string& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool Has(const std::string& event) { return Position(event) >= 0; }
  // The index of the first event equal to `event`, -1 when there is none.
  int Position(const std::string& event) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < events_.size(); ++i) {
      if (events_[i] == event)
        return static_cast<int>(i);
    }
    return -1;
  }
  // The events that begin with `prefix`, in order.
  std::vector<std::string> Matching(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& event : Events()) {
      if (event.starts_with(prefix))
        found.push_back(event);
    }
    return found;
  }
  bool WaitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kRealLimit, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The instance named by a "Create <job name> #<n> [...]" event: "<job name> #<n>".
inline std::string Instance(const std::string& create_event) {
  const size_t start = create_event.find(' ') + 1;
  return create_event.substr(start, create_event.find(" [") - start);
}

// "SysLogger" lines as "level|message" (the text of an attached error after a blank), which a
// test can wait for. One sink, added once, forwards to the watch alive at the time, so that a
// thread still logging after a test never meets a sink being removed.
class LogWatch {
 public:
  LogWatch() : logger_(host::GetLogger("SysLogger")), level_(logger_->level()) {
    Forwarder& forwarder = TheForwarder();
    std::lock_guard lock(forwarder.mutex);
    forwarder.current = this;
    logger_->set_level(spdlog::level::trace);
  }
  ~LogWatch() {
    Forwarder& forwarder = TheForwarder();
    std::lock_guard lock(forwarder.mutex);
    forwarder.current = nullptr;
    logger_->set_level(level_);
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool Has(const std::string& text) {
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  bool HasLine(const std::string& line) {
    std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Waits until a line contains `text`.
  bool WaitFor(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kRealLimit, [&] {
      for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos)
          return true;
      }
      return false;
    });
  }
  std::string Text() {
    std::string text;
    for (const std::string& line : Lines())
      text += line + "\n";
    return text;
  }

 private:
  struct Forwarder {
    std::mutex mutex;
    LogWatch* current = nullptr;
  };
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string text(msg.payload.data(), msg.payload.size());
      std::replace(text.begin(), text.end(), host::kExceptionSeparator, ' ');
      spdlog::string_view_t level = spdlog::level::to_string_view(msg.level);
      std::string line = std::string(level.data(), level.size()) + "|" + text;
      Forwarder& forwarder = TheForwarder();
      std::lock_guard lock(forwarder.mutex);
      if (LogWatch* watch = forwarder.current)
        watch->Add(std::move(line));
    }
    void flush_() override {}
  };
  static Forwarder& TheForwarder() {
    static Forwarder* forwarder = [] {
      host::GetLogger("SysLogger")->sinks().push_back(std::make_shared<Sink>());
      return new Forwarder();
    }();
    return *forwarder;
  }
  void Add(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }

  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// How one job name's fake schedules answer.
struct Script {
  bool start = true;
  bool start_throws = false;
  bool stop = true;
  bool cancel = true;
  bool run_now = true;
  bool set_scheduling = true;
  // Block until Release, as a schedule whose running job ignores cancellation; then false.
  bool hang_stop = false;
  bool hang_cancel = false;
};

// The fake schedules of one test: scripts by job name, numbered instances, and the release of
// hung calls.
class FakeSchedules : public std::enable_shared_from_this<FakeSchedules> {
 public:
  explicit FakeSchedules(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void SetScript(const std::string& name, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[name] = script;
  }
  Script ScriptOf(const std::string& name) {
    std::lock_guard lock(mutex_);
    return scripts_[name];
  }
  // Lets every hung call return.
  void Release() { release_.request_stop(); }
  std::stop_token Released() const { return release_.get_token(); }
  int NextNumber() { return ++instances_; }
  Journal& Log() { return *journal_; }

  jobs::RuvScheduleManager::ScheduleFactory Factory();

 private:
  std::shared_ptr<Journal> journal_;
  std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::stop_source release_;
  std::atomic<int> instances_{0};
};

class FakeSchedule : public jobs::IRuvSchedule {
 public:
  FakeSchedule(std::shared_ptr<FakeSchedules> book, const jobs::ScheduleParameter& parameter)
      : book_(std::move(book)),
        name_(parameter.GetJobName() + " #" + std::to_string(book_->NextNumber())),
        job_name_(parameter.GetJobName()) {
    Record("Create", parameter.Parameters + " id=" + std::to_string(parameter.Id));
  }
  ~FakeSchedule() override { Record("Destroy"); }

  bool Start() override {
    Record("Start");
    Script s = book_->ScriptOf(job_name_);
    if (s.start_throws)
      throw std::runtime_error("start refused by the fake");
    return s.start;
  }
  bool Stop() override {
    Record("Stop");
    Script s = book_->ScriptOf(job_name_);
    if (s.hang_stop)
      return Hang("Stop");
    return s.stop;
  }
  bool Cancel() override {
    Record("Cancel");
    Script s = book_->ScriptOf(job_name_);
    if (s.hang_cancel)
      return Hang("Cancel");
    return s.cancel;
  }
  bool RunImmediately(const std::string& text) override {
    Record("RunImmediately", text);
    return book_->ScriptOf(job_name_).run_now;
  }
  bool SetScheduling(const std::string& text) override {
    Record("SetScheduling", text);
    return book_->ScriptOf(job_name_).set_scheduling;
  }

 private:
  void Record(const std::string& what, const std::string& text = "") {
    book_->Log().Add(what + " " + name_ + (text.empty() ? "" : " [" + text + "]"));
  }
  bool Hang(const std::string& what) {
    std::mutex mutex;
    std::condition_variable_any released;
    std::unique_lock lock(mutex);
    released.wait(lock, book_->Released(), [] { return false; });
    Record(what + " released");
    return false;
  }

  std::shared_ptr<FakeSchedules> book_;
  const std::string name_;      // job name and instance number
  const std::string job_name_;  // what the script is looked up by
};

inline jobs::RuvScheduleManager::ScheduleFactory FakeSchedules::Factory() {
  // Fakes keep their book: a schedule left running after a failed stop may outlive the test.
  return [self = shared_from_this()](const jobs::ScheduleParameter& parameter) {
    return std::make_unique<FakeSchedule>(self, parameter);
  };
}

// The end of a fake part's long-running task, held by the test; a part destroyed before the end
// ends it as the real ones do.
struct PartControl {
  std::promise<void> end;
  std::shared_future<void> completion = end.get_future().share();
  std::once_flag ended;
  bool start = true;
  bool start_throws = false;
  bool stop = true;

  void End(std::exception_ptr error = nullptr) {
    std::call_once(ended, [&] {
      if (error)
        end.set_exception(error);
      else
        end.set_value();
    });
  }
};

class FakeWebServer : public jobs::IWebServer {
 public:
  FakeWebServer(std::shared_ptr<PartControl> control, std::shared_ptr<Journal> journal)
      : control_(std::move(control)), journal_(std::move(journal)) {}
  ~FakeWebServer() override {
    control_->End(std::make_exception_ptr(std::runtime_error("web server destroyed")));
  }
  void StartWebServerAsync() override {
    journal_->Add("Web Start");
    if (control_->start_throws)
      throw std::runtime_error("port in use");
  }
  void StopWebServerAsync() override { journal_->Add("Web Stop"); }
  void RestartWebServerAsync() override { journal_->Add("Web Restart"); }
  std::shared_future<void> Completion() override { return control_->completion; }

 private:
  std::shared_ptr<PartControl> control_;
  std::shared_ptr<Journal> journal_;
};

class FakeCleanupScheduler : public jobs::ICleanupScheduler {
 public:
  FakeCleanupScheduler(std::shared_ptr<PartControl> control, std::shared_ptr<Journal> journal)
      : control_(std::move(control)), journal_(std::move(journal)) {}
  ~FakeCleanupScheduler() override {
    control_->End(std::make_exception_ptr(std::runtime_error("cleanup scheduler destroyed")));
  }
  bool StartAsync() override {
    journal_->Add("Cleanup Start");
    return control_->start;
  }
  bool StopAsync() override {
    journal_->Add("Cleanup Stop");
    return control_->stop;
  }
  std::shared_future<void> Completion() override { return control_->completion; }

 private:
  std::shared_ptr<PartControl> control_;
  std::shared_ptr<Journal> journal_;
};

// A local time on a day far from the report time (00:02), whole seconds.
inline std::chrono::system_clock::time_point Noon() {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 15;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// One engine on virtual time: settings file and catalogue root in a temporary folder, fake
// schedules and parts, and the process-wide state put back afterwards.
class ManagerHarness {
 public:
  static constexpr const char* kPassword = "manager-test-pass";

  explicit ManagerHarness(bool is_init = true)
      : journal_(std::make_shared<Journal>()),
        schedules_(std::make_shared<FakeSchedules>(journal_)),
        clock_(std::make_shared<jobs_test::VirtualClock>(Noon())),
        web_(std::make_shared<PartControl>()),
        cleanup_(std::make_shared<PartControl>()) {
    fs::create_directories(Root());
    WriteSettings(is_init);
    jobs::EngineClock::Set(clock_);
    jobs::CommandQueue::Clear();
    jobs::EngineServices services;
    services.create_web_server = [web = web_, journal = journal_] {
      return std::make_unique<FakeWebServer>(web, journal);
    };
    services.create_cleanup_scheduler = [cleanup = cleanup_, journal = journal_] {
      return std::make_unique<FakeCleanupScheduler>(cleanup, journal);
    };
    jobs::EngineServices::Install(std::move(services));
  }

  ~ManagerHarness() {
    schedules_->Release();
    if (runner_.joinable()) {
      // A test that failed half-way leaves the run waiting: it is stopped and its waits run out.
      stop_.request_stop();
      clock_->RunUntil([&] { return Ended(); }, 10 * jobs::RuvScheduleManager::kShutdownBudget, 1s);
      runner_.join();
    }
    manager_.reset();
    host::RuvGlobalsCatalogue::LocalFileDB.reset();
    host::RuvGlobals::Options.reset();
    jobs::CommandQueue::Clear();
    jobs::EngineServices::Install({});
    jobs::EngineClock::Set(nullptr);
    // Parts left running by a failed shut-down may still sleep on this clock.
    if (ErrorMessage().starts_with("Failed to stop all RarOzurid background tasks.")) {
      static auto* kept = new std::vector<std::shared_ptr<jobs_test::VirtualClock>>();
      kept->push_back(clock_);
    }
  }

  fs::path Root() const { return folder_.Path() / "index"; }
  fs::path SettingsFile() const { return folder_.Path() / "appsettings.json"; }
  Journal& Events() { return *journal_; }
  FakeSchedules& Schedules() { return *schedules_; }
  jobs_test::VirtualClock& Clock() { return *clock_; }
  PartControl& Web() { return *web_; }
  PartControl& Cleanup() { return *cleanup_; }

  jobs::RuvScheduleManager::Options ManagerOptions() {
    jobs::RuvScheduleManager::Options options;
    options.settings_path = SettingsFile().string();
    options.create_backup_schedule = schedules_->Factory();
    options.create_restore_schedule = schedules_->Factory();
    return options;
  }

  // Loads the settings as the engine does (for tests that run the loop alone).
  void LoadSettings() {
    host::RuvGlobals::Options = std::make_shared<host::OptionHelper>(SettingsFile().string());
    host::RuvGlobals::Options->LoadSettings();
  }

  // Runs ExecuteAsync (or only the command loop) on a thread of its own.
  void Start(bool loop_only = false) {
    manager_ = std::make_unique<jobs::RuvScheduleManager>(ManagerOptions());
    runner_ = std::thread([this, loop_only] {
      try {
        if (loop_only)
          manager_->JobProcessAsync(stop_.get_token());
        else
          manager_->ExecuteAsync(stop_.get_token());
      } catch (...) {
        error_ = std::current_exception();
      }
      ended_.set_value();
    });
  }
  void RequestStop() {
    stop_at_ = clock_->Now();
    stop_.request_stop();
  }
  // Waits (real time, without moving the clock) until the run has returned.
  bool WaitForEnd() { return ended_future_.wait_for(kRealLimit) == std::future_status::ready; }
  bool Ended() { return ended_future_.wait_for(0s) == std::future_status::ready; }
  // The run's error text ("" when it returned normally).
  std::string ErrorMessage() {
    if (!error_)
      return "";
    try {
      std::rethrow_exception(error_);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  std::chrono::system_clock::duration SinceStop() { return clock_->Now() - stop_at_; }

  // The loop has taken every command queued before: a command for a domain without schedules
  // leaves its line.
  void Flush(LogWatch& log) {
    const std::string domain = "flush-" + std::to_string(++flushes_) + ".test";
    Push(jobs::RuvMethod::BackupCancel, domain);
    ASSERT_TRUE(log.WaitFor("Backup " + domain + " does not exist.")) << log.Text();
  }

  static void Push(jobs::RuvMethod method, const std::string& domain,
                   const std::string& parameters = "", const std::string& reason = "",
                   int32_t id = 0) {
    jobs::ScheduleParameter job;
    job.JobType = method;
    job.SetDomain(domain);
    job.Parameters = parameters;
    job.Reason = reason;
    job.Id = id;
    jobs::RuvScheduleManager::PushNewJob(job);
  }

 private:
  void WriteSettings(bool is_init) {
    nlohmann::json settings = {
        {"Setting", {{"IsInit", is_init}, {"Proxy", ""}}},
        {"Storage",
         {{"IndexDBPath", Root().string()},
          {"EncryptPassword", kPassword},
          {"LocalStorageOption", {{"BasePath", (folder_.Path() / "data").string()}}}}}};
    std::ofstream(SettingsFile()) << settings.dump(2);
  }

  test_support::TempFolder folder_;
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<FakeSchedules> schedules_;
  std::shared_ptr<jobs_test::VirtualClock> clock_;
  std::shared_ptr<PartControl> web_;
  std::shared_ptr<PartControl> cleanup_;
  std::unique_ptr<jobs::RuvScheduleManager> manager_;
  std::stop_source stop_;
  std::thread runner_;
  std::exception_ptr error_;
  std::promise<void> ended_;
  std::shared_future<void> ended_future_ = ended_.get_future().share();
  std::chrono::system_clock::time_point stop_at_;
  int flushes_ = 0;
};

}  // namespace manager_test
