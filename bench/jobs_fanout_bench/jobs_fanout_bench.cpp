// Whole backup runs of one domain of 10,000 users with all five applications (50,000 tasks)
// through RuvBackupJob with BackupThreads 16: its real fan-out, bulkhead, collectors and
// catalogue writes, the catalogue root on tmpfs, the directory from the fake Google server
// (started here); only the tasks are stand-ins, made through the run's task seam. Rows:
//   per_user_us       wall time per user from the first task's start to the run's end, tasks
//                     returning at once; budget 500 us
//   wall_vs_ideal     the same with tasks of 10 ms each, beside ceil(50,000 / 16) x 10 ms
//                     (every slot busy all the time); goal 1.05
//   cancel_to_end_ms  the run cancelled with all tasks submitted and about 49,000 waiting,
//                     until the run's last status push, which follows the run row's write;
//                     budget 1,000 ms
// A first run, not measured, brings the directory into the catalogue; then every generated user
// is selected. Each catalogue write of the runs is timed in; the fake's users have no photos.
// Usage: jobs_fanout_bench [USERS] (10,000 by default; the cancelled run lets a fiftieth of the
// tasks, at most 1,000, end before the others wait).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <nlohmann/json.hpp>

#include "backup/backuper_base.h"
#include "bench/backup_bench/bench_servers.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "catalogue/dovu_ro_aot_mappings.h"
#include "docdb/client/bson_mapper.h"
#include "google/google_endpoints.h"
#include "host/logging.h"
#include "host/logging_configuration.h"
#include "host/ruv_globals.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_backup_job.h"
#include "storage/Store/mirt_file_helper.h"

namespace {

namespace fs = std::filesystem;
namespace bb = backup_bench;
using Steady = std::chrono::steady_clock;

// Goes into the settings as BackupThreads, and is also the divisor of the ideal time and part of
// the cancel threshold, so the bulkhead must really have this size.
constexpr int kThreads = 16;
// Tasks the run makes for each user. The run is not told this number; it only serves to work out
// the expected task count.
constexpr int kApps = 5;
constexpr char kPassword[] = "fan-out-bench-password";
constexpr double kPerUserBudgetMicros = 500;
constexpr double kCancelBudgetMillis = 1000;
constexpr auto kTaskLength = std::chrono::milliseconds(10);

void PrintRow(const char* row, double ours, double peer, const char* unit) {
  std::printf("RESULT %s ours=%.3f peer=%.3f ratio=%.3f unit=%s lower_is_better=1\n", row, ours,
              peer, ours / peer, unit);
  std::fflush(stdout);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// As the installed server logs: SysLogger at Info into a file behind a background writer.
void ConfigureLogging(const fs::path& folder) {
  nlohmann::json file = {
      {"spdlog",
       {{"autoreload", false},
        {"throwConfigExceptions", true},
        {"targets",
         {{"System",
           {{"type", "AsyncWrapper"},
            {"target",
             {{"wrappedFile",
               {{"type", "File"},
                {"fileName", (folder / "logs" / "Srv_${shortdate}.log").string()},
                {"layout", "${date} | ${level:uppercase=true:padding=-5} | ${message}"}}}}}}}}},
        {"rules", nlohmann::json::array(
                      {{{"logger", "SysLogger"}, {"minLevel", "Info"}, {"writeTo", "System"}}})}}}};
  fs::create_directories(folder / "logs");
  std::ofstream(folder / "logging.json") << file.dump(2);
  host::LoggingConfiguration::Configure(folder / "logging.json");
}

enum class TaskMode { Immediate, Sleep, BlockAfterQuick };

// What the stand-in tasks do, and what the benchmark learns of the run.
struct Probe {
  // Read by each task when it starts, so it may change only between runs.
  std::atomic<TaskMode> mode{TaskMode::Immediate};
  // Calls of the task factory in the current run; the value before each increment becomes that
  // task's number, counted from 0.
  std::atomic<int64_t> made{0};
  std::atomic<int64_t> quick{0};  // of the cancelled run: tasks that end before the others wait
  std::atomic<bool> first_seen{false};
  // Not atomic: Bench::Run reads it only after ExecuteAsync has returned.
  Steady::time_point first_task;  // written once, by the body that set first_seen
  std::mutex mutex;
  // Wakes the cancelling thread, which waits on user_lines, made and run_over together.
  std::condition_variable changed;
  int64_t user_lines = 0;  // "    User: " lines of the current run
  bool run_over = false;
  // Overwritten by each status push, so after a run it holds the time of the last one.
  Steady::time_point last_push;

  // To be called before each run, while no task is active. It leaves quick alone, which the
  // cancelled run sets afterwards.
  void Reset(TaskMode next) {
    mode = next;
    made = 0;
    first_seen = false;
    std::lock_guard lock(mutex);
    user_lines = 0;
    run_over = false;
  }
};
Probe probe;

class FanoutTask : public backup::BackuperBase {
 public:
  FanoutTask(backup::BackupTask task, int64_t number) : number_(number) {
    TaskInfo = std::move(task);
  }
  void StartBackupAsync(std::stop_token stop) override {
    const TaskMode mode = probe.mode;
    if (mode == TaskMode::Sleep)
      std::this_thread::sleep_for(kTaskLength);
    // Tasks numbered 0 to quick - 1 fall through and succeed at once. With quick at 1000, task
    // 1000 is the first to block and keep its slot.
    if (mode == TaskMode::BlockAfterQuick && number_ >= probe.quick) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      // The predicate is never true, so the wait ends only through the stop token, and at once if
      // the stop was requested earlier. The local mutex guards nothing; the wait merely needs a
      // lock.
      never.wait(lock, stop, [] { return false; });
      SetStatus(25);
      SetStatusMsg("User cancelled");
      RaiseMaxErrorLevel(backup::ErrorLevel::Domain);
      return;
    }
    ItemCount = 1;
    FileUsed = 1000;
    DBUsed = 200;
    // Check expects the same number, 10, in the row of a completed run, and 25 in that of the
    // cancelled one.
    SetStatus(10);
    SetStatusMsg("Success");
  }

 private:
  int64_t number_;
};

// Counts the preparation's user lines, so that the cancel comes once every task is submitted.
class UserLineSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // The base class calls this with the sink's own mutex held, and probe.mutex is taken inside it.
  // Nothing may therefore log to this logger while holding probe.mutex, or the two locks could be
  // taken in opposite orders.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view text(msg.payload.data(), msg.payload.size());
    // Must match the run's log text exactly, the four leading spaces included. If that text
    // changed, the count would stay 0 and the canceller would wake only when the run is over.
    if (!text.starts_with("    User: "))
      return;
    std::lock_guard lock(probe.mutex);
    ++probe.user_lines;
    probe.changed.notify_all();
  }
  void flush_() override {}
};

std::unique_ptr<backup::BackuperBase> MakeFanoutTask(google::GOOGLE_APP,
                                                     std::shared_ptr<catalogue::DBDomainBackup>,
                                                     backup::BackupTask task, const std::string&,
                                                     const std::vector<std::string>&, bool) {
  const int64_t number = probe.made++;
  // exchange returns the earlier value, so just one caller a run sets the time. The fan-out clock
  // thus starts when the first task is made, shortly before its body runs.
  if (!probe.first_seen.exchange(true))
    probe.first_task = Steady::now();
  // With quick at 1000 this is number 1015, the call that brings made to 1016, the count the
  // canceller waits for. Since made changes outside the mutex, taking the lock before notifying
  // ensures that the canceller either sees the new count or is already waiting; otherwise the
  // wake-up could be lost.
  if (number == kThreads + probe.quick - 1) {
    std::lock_guard lock(probe.mutex);
    probe.changed.notify_all();
  }
  return std::make_unique<FanoutTask>(std::move(task), number);
}

struct RunFigures {
  double run_seconds = 0;      // ExecuteAsync as a whole
  // Stays 0 when the run made no task.
  double fan_out_seconds = 0;  // first task's start to the end
  Steady::time_point end;
  catalogue::BackupHistoryDomain row;
};

class Bench {
 public:
  Bench(fs::path folder, std::string domain)
      : folder_(std::move(folder)), domain_(std::move(domain)) {}

  // The end time is taken before the history row is read, so opening the catalogue again is not
  // part of the figures.
  RunFigures Run(std::stop_token stop = {}) {
    const auto start = Steady::now();
    jobs::RuvBackupJob job(domain_);
    job.ExecuteAsync(stop);
    const auto end = Steady::now();
    {
      std::lock_guard lock(probe.mutex);
      // Releases the canceller when a run ends before its threshold is reached; without it the
      // join in RunAll would never return.
      probe.run_over = true;
      probe.changed.notify_all();
    }
    RunFigures figures;
    figures.run_seconds = std::chrono::duration<double>(end - start).count();
    if (probe.first_seen)
      figures.fan_out_seconds = std::chrono::duration<double>(end - probe.first_task).count();
    figures.end = end;
    figures.row = LastRow();
    return figures;
  }

  // Every generated user, the administrator not.
  void SelectUsers(const std::string& admin_email) {
    catalogue::DBDomainUsers users((folder_ / "index").string(), domain_, kPassword);
    if (!users.OpenDB())
      throw std::runtime_error("users catalogue: " + users.LastErrorMsg());
    // Selects all rows first and then clears the administrator's; the other way round the
    // administrator would be selected again.
    users.Update("BackupUser", "IsBackup = true", "_id > 0");
    users.UpdateEx("BackupUser", admin_email, {{"IsBackup", false}}, "PrimaryEmail");
    users.CloseDB();
  }

  catalogue::BackupHistoryDomain LastRow() {
    catalogue::DBDomainBackup db((folder_ / "index").string(), domain_, kPassword);
    if (!db.OpenDB())
      throw std::runtime_error("backup catalogue: " + db.LastErrorMsg());
    // Large enough for the single page asked for to hold the rows of all four runs.
    db.RowsPerPage = 100000;
    std::vector<catalogue::BackupHistoryDomain> rows = db.GetDomainHistory("", {}, 1, "", false);
    db.CloseDB();
    catalogue::BackupHistoryDomain last;
    // Picks the highest BID whatever order the rows come in. With no rows the default row is
    // returned, and Check then judges its status.
    for (const auto& row : rows) {
      if (row.BID > last.BID)
        last = row;
    }
    return last;
  }

 private:
  fs::path folder_;
  std::string domain_;
};

fs::path log_folder;

// The run's log lines, for a run that did not end as it should.
void PrintLogTail() {
  // The error_code forms keep a missing or unreadable folder from throwing here, which would hide
  // the failure being reported.
  std::error_code ec;
  for (fs::directory_iterator it(log_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    // Starts at the last 40 lines: 100 lines start at index 60. The comparison comes first because
    // the subtraction is unsigned and would wrap for shorter files.
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
      std::fprintf(stderr, "  %s\n", lines[i].c_str());
  }
}

void Check(const char* name, const RunFigures& run, int users, int32_t status) {
  std::printf(
      "%s: run %.2f s, fan-out %.2f s, row %d: status %d, users %d/%d done, %d items, "
      "%d errors\n",
      name, run.run_seconds, run.fan_out_seconds, run.row.BID, static_cast<int32_t>(run.row.Status),
      run.row.DoneUserCount, run.row.UserCount, run.row.TotalCount, run.row.ErrorCount);
  std::fflush(stdout);
  // User counts are compared only for status 10, because a cancelled run is not expected to finish
  // its users.
  if (static_cast<int32_t>(run.row.Status) != status ||
      (status == 10 && (run.row.UserCount != users || run.row.DoneUserCount != users))) {
    // The log goes through a background writer, so it is flushed before the files are read back.
    host::GetLogger("SysLogger")->flush();
    PrintLogTail();
  }
  if (static_cast<int32_t>(run.row.Status) != status)
    throw std::runtime_error(std::string(name) + ": the run ended with status " +
                             std::to_string(static_cast<int32_t>(run.row.Status)));
  if (status == 10 && (run.row.UserCount != users || run.row.DoneUserCount != users))
    throw std::runtime_error(std::string(name) + ": not every user was backed up");
}

int RunAll(int users) {
  const fs::path folder =
      fs::path("/dev/shm") / ("jobs_fanout_bench." + std::to_string(::getpid()));
  fs::create_directories(folder / "index");
  fs::create_directories(folder / "data");
  // Declared ahead of the server, the admin client and the bench, so it is destroyed after them,
  // also when an exception leaves RunAll. Logging is shut down before the folder with its files is
  // removed.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      host::LoggingConfiguration::Shutdown();
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{folder};
  ConfigureLogging(folder);
  log_folder = folder / "logs";
  auto logger = host::GetLogger("SysLogger");
  // Added after ConfigureLogging, which sets the logger up, and taken off again by the pop_back at
  // the end, which relies on it still being the last sink.
  logger->sinks().push_back(std::make_shared<UserLineSink>());

  bb::TestServer fake("fake-google", folder / "servers");
  auto endpoints = google::GoogleEndpoints::AllAt(fake.Value("BASE_URL"));
  endpoints.token_uris.push_back(fake.Value("TOKEN_URI"));
  google::GoogleEndpoints::SetCurrent(endpoints);
  bb::FakeAdmin admin(fake.Value("BASE_URL"));
  nlohmann::json customer = admin.Post(
      "customers",
      nlohmann::json{{"domain", "fanout-" + std::to_string(::getpid()) + ".example"}}.dump());
  const std::string domain = customer.at("domain").get<std::string>();
  admin.Post("generate", nlohmann::json{{"seed", 1},
                                        {"users", users},
                                        {"domain", domain},
                                        {"prefix", "fan"},
                                        {"messagesPerUser", 0},
                                        {"eventsPerUser", 0},
                                        {"contactsPerUser", 0},
                                        {"tasksPerUser", 0}}
                             .dump());

  nlohmann::json settings = {
      {"Setting", {{"Proxy", ""}, {"BackupThreads", kThreads}, {"IsInit", true}}},
      {"Storage",
       {{"IndexDBPath", (folder / "index").string()},
        {"EncryptPassword", kPassword},
        {"LocalStorageOption", {{"BasePath", (folder / "data").string()}}}}}};
  // The temporary stream is closed at the end of this statement, so the file is complete when
  // LoadSettings reads it.
  std::ofstream(folder / "appsettings.json") << settings.dump();
  host::RuvGlobals::Options =
      std::make_shared<host::OptionHelper>((folder / "appsettings.json").string());
  host::RuvGlobals::Options->LoadSettings();
  // Drops any bulkhead held so far, then checks the new size, since the ideal time is worked out
  // for kThreads places.
  host::RuvGlobals::BackupBulkhead.reset();
  if (!host::RuvGlobals::UpdateMaxBackupThreads() ||
      host::RuvGlobals::BackupBulkhead->MaxParallelization() != kThreads)
    throw std::runtime_error("no bulkhead of 16 places");

  catalogue::DomainInfo info;
  info.SetDomain(domain);
  info.AdminEmail = customer.at("adminEmail").get<std::string>();
  info.JwtJsonFile = domain + "/jwt.json";
  {
    catalogue::DBDomains domains((folder / "index").string(), kPassword);
    if (!domains.OpenDB() || domains.InsertDomain(info) <= 0)
      throw std::runtime_error("domains catalogue: " + domains.LastErrorMsg());
    domains.CloseDB();
  }
  // JwtJsonFile is relative to the index folder, which gives index/<domain>/jwt.json.
  const fs::path key = folder / "index" / *info.JwtJsonFile;
  fs::create_directories(key.parent_path());
  if (!storage::MirtFileHelper().MirtWriteJwtContentAsync(ReadFile(fake.Value("KEY_FILE")),
                                                          key.string()))
    throw std::runtime_error("the credential file was not written");

  // Reports 1 TiB in total and half of it free, so the runs do not depend on the room really left
  // on the machine. The shifts need int64_t, as they go beyond 32 bits.
  jobs::RuvBackupJob::SetDiskSpaceSource([] {
    host::DiskSpaceInformation space;
    space.IndexTotal = space.StorageTotal = int64_t{1} << 40;
    space.IndexFree = space.StorageFree = int64_t{1} << 39;
    return space;
  });
  jobs::EngineServices services;
  services.update_overview_status = [](const std::string&, int32_t) {
    std::lock_guard lock(probe.mutex);
    probe.last_push = Steady::now();
  };
  jobs::EngineServices::Install(std::move(services));
  jobs::RuvBackupJob::SetTaskFactory(MakeFanoutTask);

  Bench bench(folder, domain);
  probe.Reset(TaskMode::Immediate);
  // Zero users are expected because none is selected yet. This run must come before SelectUsers,
  // which updates the rows it brings in.
  Check("directory run", bench.Run(), 0, 10);
  bench.SelectUsers(info.AdminEmail.value_or(""));

  probe.Reset(TaskMode::Immediate);
  RunFigures quick = bench.Run();
  Check("tasks returning at once", quick, users, 10);

  probe.Reset(TaskMode::Sleep);
  RunFigures timed = bench.Run();
  Check("tasks of 10 ms", timed, users, 10);
  const int64_t tasks = int64_t{users} * kApps;
  // The integer division rounds up: 50,000 tasks on 16 threads make 3125 rounds, or 31.25 s, and 5
  // tasks still make one round.
  const double ideal = static_cast<double>((tasks + kThreads - 1) / kThreads) *
                       std::chrono::duration<double>(kTaskLength).count();

  probe.Reset(TaskMode::BlockAfterQuick);
  // Set after Reset and before the run, as both the factory and the tasks read it. 10,000 users
  // give 50,000 / 50 = 1000, and 1000 users give 100.
  probe.quick = std::min<int64_t>(1000, tasks / 50);
  std::stop_source cancel;
  Steady::time_point cancelled_at;
  std::thread canceller([&] {
    std::unique_lock lock(probe.mutex);
    probe.changed.wait(lock, [&] {
      // Needs both every user's line and enough tasks made to cover the quick ones plus one for
      // each slot, 1016 by default.
      return probe.run_over || (probe.user_lines >= users && probe.made >= kThreads + probe.quick);
    });
    // request_stop runs the registered stop callbacks on this thread, so the mutex is released
    // first; anything they reach that takes probe.mutex would otherwise deadlock.
    lock.unlock();
    cancelled_at = Steady::now();
    cancel.request_stop();
  });
  RunFigures stopped = bench.Run(cancel.get_token());
  // Joined before cancelled_at is read below, which is why that variable needs no lock.
  canceller.join();
  Check("cancelled", stopped, users, 25);
  // By default 50,000 - 16 - 1000 = 48,984.
  const int64_t waiting = tasks - kThreads - probe.quick;
  double cancel_ms;
  {
    std::lock_guard lock(probe.mutex);
    cancel_ms = std::chrono::duration<double, std::milli>(probe.last_push - cancelled_at).count();
  }
  std::printf("cancelled with about %lld tasks waiting; ExecuteAsync returned %.1f ms later\n",
              static_cast<long long>(waiting),
              std::chrono::duration<double, std::milli>(stopped.end - cancelled_at).count());

  // For example, a fan-out of 4 s for 10,000 users is 400 us each, a ratio of 0.8.
  PrintRow("per_user_us", quick.fan_out_seconds / users * 1e6, kPerUserBudgetMicros, "us");
  PrintRow("wall_vs_ideal", timed.fan_out_seconds * 1e3, ideal * 1e3, "ms");
  PrintRow("cancel_to_end_ms", cancel_ms, kCancelBudgetMillis, "ms");

  jobs::RuvBackupJob::SetTaskFactory(nullptr);
  jobs::RuvBackupJob::SetDiskSpaceSource(nullptr);
  jobs::EngineServices::Install({});
  logger->sinks().pop_back();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int users = argc > 1 ? std::atoi(argv[1]) : 10000;
  // atoi gives 0 for text that is not a number, so such an argument ends here as well.
  if (argc > 2 || users < 1) {
    std::fprintf(stderr, "usage: jobs_fanout_bench [USERS]\n");
    return 2;
  }
  // As start-up does before any catalogue file is opened.
  docdb::BsonMapper::Global().EnumsAsIntegers = true;
  catalogue::DovuRoAotMappings::Register(&docdb::BsonMapper::Global());
  try {
    return RunAll(users);
  } catch (const std::exception& e) {
    // By now RunAll's locals are gone, its folder and the logging included, so the message goes
    // straight to stderr.
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
