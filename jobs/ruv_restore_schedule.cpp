#include "jobs/ruv_restore_schedule.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/db_domain_restore.h"
#include "catalogue/restore_job_domain.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "jobs/application_json_context.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_local_time.h"
#include "jobs/engine_services.h"

namespace jobs {
namespace {

constexpr std::chrono::milliseconds kRestoreTick{500};
constexpr std::chrono::milliseconds kRestoreCancelPoll{20};
constexpr std::chrono::milliseconds kRestoreStopWait{30000};

std::string RestoreErrorMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// What the worker shares with the queue object; the worker keeps it alive while it runs.
struct RuvRestoreSchedule::Core {
  explicit Core(ScheduleParameter command)
      : logger(host::GetLogger("SysLogger")),
        job_name(command.GetJobName()),
        parameter(std::move(command)) {}

  void Log(spdlog::level::level_enum level, std::string_view text) const {
    logger->log(level, "[RestoreScheduler] {}{}", job_name, text);
  }

  void ProcessLoop(std::stop_token stop);
  // One tick's work; false when the worker must end (a stop began while it took a request).
  bool ProcessTick();

  const std::shared_ptr<spdlog::logger> logger;
  const std::string job_name;
  const ScheduleParameter parameter;

  // The monitor: the worker's creation, the job sources, and the step from not stopping to
  // running against Stop.
  std::mutex monitor;
  std::stop_source job_source;
  std::stop_source job_ended;  // fired once the job in progress is over
  std::stop_source worker_source;
  std::stop_source worker_ended;  // fired when the worker has ended
  std::thread worker;

  std::mutex queue_lock;
  std::deque<catalogue::RestoreJobDomain> queue;

  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
};

void RuvRestoreSchedule::Core::ProcessLoop(std::stop_token stop) {
  const EngineClock::TimePoint origin = EngineClock::Now();
  while (true) {
    // Ticks keep their rhythm: after a job the next one starts at the first tick after its end.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(EngineClock::Now() - origin);
    const auto wait = elapsed.count() < 0 ? kRestoreTick : kRestoreTick - elapsed % kRestoreTick;
    if (!EngineClock::WaitFor(wait, stop))
      return;
    try {
      if (!ProcessTick())
        return;
    } catch (...) {
      // A worker that ended here would leave every later request waiting until Stop.
      Log(spdlog::level::err,
          ": Processing loop error: " + RestoreErrorMessage(std::current_exception()));
    }
  }
}

bool RuvRestoreSchedule::Core::ProcessTick() {
  if (running || stopping)
    return true;
  std::optional<catalogue::RestoreJobDomain> request;
  {
    std::lock_guard lock(queue_lock);
    if (queue.empty())
      return true;
    request = std::move(queue.front());
    queue.pop_front();
  }
  std::optional<std::pair<std::stop_token, std::stop_source>> started = [&] {
    std::lock_guard lock(monitor);
    if (stopping)
      return std::optional<std::pair<std::stop_token, std::stop_source>>();
    running = true;
    // A cancel that timed out leaves its source cancelled; a later job must not inherit it.
    if (job_source.stop_requested())
      job_source = std::stop_source();
    job_ended = std::stop_source();
    return std::optional(std::pair(job_source.get_token(), job_ended));
  }();
  if (!started) {
    std::lock_guard lock(queue_lock);
    queue.push_back(std::move(*request));
    return false;
  }
  auto& [token, ended] = *started;
  // From here on the job is over when this scope ends, however it ends.
  struct JobOver {
    Core& core;
    std::stop_source ended;
    ~JobOver() {
      core.running = false;
      ended.request_stop();
    }
  } job_over{*this, ended};

  std::unique_ptr<IRestoreJob> job =
      EngineServices::Current().create_restore_job(parameter.Domain(), *request);
  try {
    job->ExecuteAsync(token);
  } catch (...) {
    Log(spdlog::level::err,
        ": Job execution failed with exception: " + RestoreErrorMessage(std::current_exception()));
  }
  job.reset();
  Log(spdlog::level::debug,
      fmt::format(": Job completed, duration: {} seconds", request->Duration));
  return true;
}

RuvRestoreSchedule::RuvRestoreSchedule(ScheduleParameter parameter)
    : core_(std::make_shared<Core>(std::move(parameter))) {}

RuvRestoreSchedule::~RuvRestoreSchedule() {
  std::thread worker;
  {
    std::lock_guard lock(core_->monitor);
    core_->worker_source.request_stop();
    worker = std::move(core_->worker);
  }
  // A worker no Stop ended holds the core itself and ends on its own, after any job it runs.
  if (worker.joinable())
    worker.detach();
}

bool RuvRestoreSchedule::Start() {
  core_->stopping = false;
  if (core_->parameter.Domain().empty()) {
    core_->logger->error("[RestoreScheduler] Missing job parameters");
    return false;
  }
  std::lock_guard lock(core_->monitor);
  if (!core_->worker.joinable()) {
    core_->worker_source = std::stop_source();
    core_->worker_ended = std::stop_source();
    core_->worker = std::thread([core = core_, stop = core_->worker_source.get_token(),
                                 ended = core_->worker_ended]() mutable {
      core->ProcessLoop(stop);
      ended.request_stop();
    });
  }
  return true;
}

bool RuvRestoreSchedule::RunImmediately(const std::string& text) {
  try {
    std::optional<catalogue::RestoreJobDomain> request =
        ApplicationJsonContext::Deserialize<catalogue::RestoreJobDomain>(text);
    if (!request)
      return false;
    std::lock_guard lock(core_->queue_lock);
    core_->queue.push_back(std::move(*request));
    return true;
  } catch (const std::exception& e) {
    core_->logger->error("[RestoreScheduler] Failed to deserialize restore task: {}", e.what());
    core_->logger->trace("[RestoreScheduler] Stack trace: {}", host::ErrorText(e));
    return false;
  }
}

bool RuvRestoreSchedule::SetScheduling(const std::string&) {
  throw std::logic_error("Restore scheduling does not support interval updates.");
}

bool RuvRestoreSchedule::Cancel() {
  if (!core_->running) {
    core_->Log(spdlog::level::err, ": Job is not running, cannot be cancelled");
    return false;
  }
  if (!CancelRunningJobAsync()) {
    core_->Log(spdlog::level::err, ": Job cancellation timed out");
    return false;
  }
  return true;
}

bool RuvRestoreSchedule::CancelRunningJobAsync() {
  auto [source, ended] = [this] {
    std::lock_guard lock(core_->monitor);
    return std::pair(core_->job_source, core_->job_ended);
  }();
  source.request_stop();
  // Polled every 20 ms, and woken at once when the job is over; the poll gives up as soon as
  // that signal comes, so the flag is read once more.
  const bool over = EngineClock::PollUntil([this] { return !core_->running; }, kRestoreStopWait,
                                           kRestoreCancelPoll, ended.get_token());
  if (!over && core_->running)
    return false;
  std::lock_guard lock(core_->monitor);
  if (core_->job_source == source)
    core_->job_source = std::stop_source();
  return true;
}

bool RuvRestoreSchedule::Stop() {
  core_->Log(spdlog::level::trace, ": Stop method called");
  {
    // Under the monitor, so that a request the worker is about to start either sees the flag
    // or is already running when the check below looks.
    std::lock_guard lock(core_->monitor);
    core_->stopping = true;
  }
  if (core_->running && !CancelRunningJobAsync()) {
    core_->Log(spdlog::level::err, ": Running restore did not stop within the time limit");
    return false;
  }
  auto [has_worker, worker_ended] = [this] {
    std::lock_guard lock(core_->monitor);
    core_->worker_source.request_stop();
    return std::pair(core_->worker.joinable(), core_->worker_ended);
  }();
  if (has_worker) {
    EngineClock::WaitFor(kRestoreStopWait, worker_ended.get_token());
    if (!worker_ended.stop_requested()) {
      core_->Log(spdlog::level::err, ": Restore worker did not stop within the time limit");
      return false;
    }
    std::thread worker;
    {
      std::lock_guard lock(core_->monitor);
      worker = std::move(core_->worker);
    }
    worker.join();  // it has ended its loop; only its return is left
  }
  if (!MarkWaitingRequestsCancelled())
    return false;
  std::lock_guard lock(core_->monitor);
  core_->job_source = std::stop_source();
  return true;
}

bool RuvRestoreSchedule::MarkWaitingRequestsCancelled() {
  std::vector<catalogue::RestoreJobDomain> waiting;
  {
    std::lock_guard lock(core_->queue_lock);
    waiting.assign(core_->queue.begin(), core_->queue.end());
  }
  if (waiting.empty())
    return true;
  std::shared_ptr<host::StorageOptions> storage =
      host::RuvGlobals::Options ? host::RuvGlobals::Options->StorageOption() : nullptr;
  std::optional<catalogue::DBDomainRestore> db;
  std::string open_error = "The settings are not loaded.";
  if (storage) {
    try {
      db.emplace(storage->IndexDBPath, core_->parameter.Domain(), storage->EncryptPassword);
      if (!db->OpenDB()) {
        open_error = db->LastErrorMsg();
        db.reset();
      }
    } catch (const std::exception& e) {
      open_error = e.what();
      db.reset();
    }
  }
  if (!db) {
    core_->Log(spdlog::level::err, ": Failed to open restore database: " + open_error);
    return false;
  }
  const docdb::DateTime now = EngineLocalNow();
  for (catalogue::RestoreJobDomain& request : waiting) {
    request.Status = catalogue::BackupRestoreStatus::Cancelled;
    request.Duration = 0;
    if (request.StartAt.IsMinValue())
      request.StartAt = now;
    const int32_t changed = db->UpdateEx("RestoreJobDomain", request.TID,
                                         {{"Status", catalogue::FieldEnum(request.Status)},
                                          {"Duration", request.Duration},
                                          {"StartAt", request.StartAt}},
                                         "_id");
    // A request whose row is gone cannot be marked; keeping it would keep the queue from ever
    // stopping, so it is dropped with the others.
    if (changed == 0)
      core_->Log(spdlog::level::err,
                 ": Failed to cancel queued restore task #" + std::to_string(request.TID));
  }
  db->CloseDB();
  std::lock_guard lock(core_->queue_lock);
  core_->queue.erase(core_->queue.begin(),
                     core_->queue.begin() + static_cast<std::ptrdiff_t>(waiting.size()));
  return true;
}

}  // namespace jobs
