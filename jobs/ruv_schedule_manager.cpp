/*
 * Starts the engine's parts and decides when the run is over. ExecuteAsync loads the settings,
 * then RunParts starts the report schedule, the clean-up scheduler, the web server and last the
 * command loop on a thread of its own. The loop, the completion watchers and the host's stop token
 * report to one FirstEnd, and RunParts sleeps until the first report. Whatever the outcome, a
 * failed start included, control then passes through the same shut-down under one deadline, and
 * errors are rethrown only after it.
 */
#include "jobs/ruv_schedule_manager.h"

#include <condition_variable>
#include <future>
#include <optional>
#include <thread>

#include "docdb/client/bson_mapper.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "jobs/command_queue.h"
#include "jobs/ruv_schedule_manager_core.h"
#include "jobs/ruv_schedule_manager_errors.h"

namespace jobs {
namespace manager_run {

// In cron's field order this is minute 2 of hour 0 on each day, so one report run at 00:02.
constexpr const char* kReportCron = "2 0 * * *";

// Which of the three long-running tasks ended first, or the host's stop request, which must end
// the wait even when the loop is stuck in a handler.
enum class FirstEnded { None, StopRequested, JobLoop, WebServer, Cleanup };

// Keeps the first signal and ignores later ones: if WebServer signals and StopRequested follows,
// Wait still returns WebServer. Held by shared_ptr, because a detached watcher may signal after
// RunParts has returned.
class FirstEnd {
 public:
  void Signal(FirstEnded who) {
    {
      std::lock_guard lock(mutex_);
      if (which_ == FirstEnded::None)
        which_ = who;
    }
    ended_.notify_all();
  }
  FirstEnded Wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return which_ != FirstEnded::None; });
    return which_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  FirstEnded which_ = FirstEnded::None;
};

// Shared by RunParts and the loop thread, so a detached loop can still write its result here.
// `ended` is a stop_source used as an event, because EngineClock::WaitFor takes a stop token while
// joining a thread has no time limit.
struct LoopTask {
  std::stop_source ended;  // requested once the loop has returned and `error` is set
  std::exception_ptr error;
  std::thread thread;
};

// A thread that reports when a part's completion ends; it holds nothing of the manager.
struct CompletionWatch {
  std::shared_future<void> completion;
  std::thread thread;
};

CompletionWatch Watch(std::shared_future<void> completion, std::shared_ptr<FirstEnd> first,
                      FirstEnded who) {
  CompletionWatch watch{completion, {}};
  // A part without a valid completion gets no thread and never signals; EndWatch then finds
  // nothing to join.
  if (completion.valid()) {
    watch.thread = std::thread([completion, first, who] {
      completion.wait();
      first->Signal(who);
    });
  }
  return watch;
}

// A completion still pending belongs to a part that did not stop; its watcher is left to it.
void EndWatch(CompletionWatch& watch) {
  if (!watch.thread.joinable())
    return;
  if (watch.completion.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    watch.thread.join();
  else
    watch.thread.detach();
}

}  // namespace manager_run

RuvScheduleManager::RuvScheduleManager(Options options)
    : core_(std::make_shared<Core>(std::move(options))) {}

RuvScheduleManager::~RuvScheduleManager() {
  if (!core_->Abandoned())
    return;
  // Its parts may still run after a failed shut-down: kept, never destroyed.
  static std::mutex lock;
  // Allocated with new and not deleted, so static destruction at process exit does not destroy the
  // cores either.
  static auto* kept = new std::vector<std::shared_ptr<Core>>();
  std::lock_guard guard(lock);
  kept->push_back(std::move(core_));
}

void RuvScheduleManager::PushNewJob(ScheduleParameter job) {
  CommandQueue::PushNewJob(std::move(job));
}

bool RuvScheduleManager::IsSystemInitialized() {
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  std::shared_ptr<host::AppConfigs> app = options ? options->AppOption() : nullptr;
  return app && app->IsInit;
}

void RuvScheduleManager::JobProcessAsync(std::stop_token stop) {
  core_->JobProcessAsync(stop);
}

void RuvScheduleManager::ExecuteAsync(std::stop_token stop) {
  core_->ExecuteAsync(stop);
}

RuvScheduleManager::Core::Core(Options options)
    : options_(WithDefaultSchedules(std::move(options))), logger_(host::GetLogger("SysLogger")) {}

void RuvScheduleManager::Core::StartEmailNotifySchedule() {
  auto report = std::make_shared<CronScheduler>(
      [](std::stop_token stop) { EngineServices::Current().send_report(stop); },
      manager_run::kReportCron);
  // The two handlers capture the logger and not the core, so a late report run does not depend on
  // the core's lifetime.
  std::shared_ptr<spdlog::logger> logger = logger_;
  report->OnRunStarted([logger] { logger->trace("Send email report started"); });
  report->OnRunEnded([logger](const CronScheduler::RunEnded& ended) {
    if (!ended.error) {
      logger->trace("Send email report ended, duration: {:.1f} sec.",
                    std::chrono::duration<double>(ended.duration).count());
      return;
    }
    try {
      std::rethrow_exception(ended.error);
    } catch (const std::exception& e) {
      logger->error("Send email report ended due to an error: {}", host::ErrorText(e));
    } catch (...) {
      logger->error("Send email report ended due to an error: unknown error");
    }
  });
  // Both handlers are in place before the start, and report_ is set only after it, so a Start that
  // throws leaves report_ as it was.
  report->Start();
  std::lock_guard lock(parts_mutex_);
  report_ = std::move(report);
}

std::shared_ptr<ICleanupScheduler> RuvScheduleManager::Core::StartDataCleanupScheduleAsync() {
  logger_->info("Starting enhanced data cleanup scheduler");
  // Dropped (disposed) on every failed start.
  std::shared_ptr<ICleanupScheduler> cleanup = EngineServices::Current().create_cleanup_scheduler();
  if (!cleanup->StartAsync())
    throw InvalidOperationError("Failed to start enhanced data cleanup scheduler.");
  {
    std::lock_guard lock(parts_mutex_);
    cleanup_ = cleanup;
  }
  logger_->info("Enhanced data cleanup scheduler started successfully");
  return cleanup;
}

void RuvScheduleManager::Core::ExecuteAsync(std::stop_token stop) {
  // The thread-pool minimums have no counterpart: every part runs on threads of its own.
  auto options = std::make_shared<host::OptionHelper>(
      options_.settings_path.empty() ? host::OptionHelper::DefaultSettingsPath()
                                     : options_.settings_path);
  host::RuvGlobals::Options = options;
  options->LoadSettings();
  host::RuvGlobals::UpdateMaxBackupThreads();
  docdb::BsonMapper::Global().EnumsAsIntegers = true;
  // IsSystemInitialized reads the options published above, so it has to follow LoadSettings. The
  // folders are removed before RunParts starts the loop, so none of this manager's schedules runs
  // meanwhile.
  if (IsSystemInitialized())
    RemoveStrayDomainFolders(options->StorageOption()->IndexDBPath);
  RunParts(stop);
}

void RuvScheduleManager::Core::RunParts(std::stop_token stop) {
  using namespace manager_run;
  auto first = std::make_shared<FirstEnd>();
  std::exception_ptr error;
  std::optional<std::stop_source> linked;
  std::optional<std::stop_callback<std::function<void()>>> link;
  std::shared_ptr<LoopTask> loop;
  CompletionWatch cleanup_watch;
  CompletionWatch web_watch;
  FirstEnded which = FirstEnded::None;
  try {
    StartEmailNotifySchedule();
    std::shared_ptr<ICleanupScheduler> cleanup = StartDataCleanupScheduleAsync();
    std::shared_ptr<IWebServer> web = EngineServices::Current().create_web_server();
    {
      // Held before it starts, so that a half-made start is stopped too.
      std::lock_guard lock(parts_mutex_);
      web_ = web;
    }
    web->StartWebServerAsync();

    // A stop source of its own lets the shut-down end the loop when another part failed and the
    // host never asked to stop. If `stop` is already requested, the callback runs inside emplace
    // and the loop starts with a cancelled token.
    linked.emplace();
    link.emplace(stop, std::function<void()>([&linked] { linked->request_stop(); }));
    loop = std::make_shared<LoopTask>();
    loop->thread =
        std::thread([self = shared_from_this(), loop, first, token = linked->get_token()] {
          try {
            self->JobProcessAsync(token);
          } catch (...) {
            loop->error = std::current_exception();
          }
          // The error is stored before the signal, so RunParts can read it on waking. `ended` may
          // follow a moment later, which is why the shut-down still waits for it.
          first->Signal(FirstEnded::JobLoop);
          loop->ended.request_stop();
        });
    cleanup_watch = Watch(cleanup->Completion(), first, FirstEnded::Cleanup);
    web_watch = Watch(web->Completion(), first, FirstEnded::WebServer);

    std::stop_callback stop_wake(stop, [first] { first->Signal(FirstEnded::StopRequested); });
    which = first->Wait();
    switch (which) {
      case FirstEnded::WebServer:
        // get rethrows the part's own error if it has one; the general error below is for a
        // completion that ended without one.
        web_watch.completion.get();
        throw std::runtime_error("Web server stopped unexpectedly.");
      case FirstEnded::Cleanup:
        cleanup_watch.completion.get();
        throw std::runtime_error("Data cleanup scheduler stopped unexpectedly.");
      case FirstEnded::JobLoop:
        if (loop->error)
          std::rethrow_exception(loop->error);
        // A loop that returns without an error is normal only after the host's stop.
        if (!stop.stop_requested())
          throw std::runtime_error("Job processor stopped unexpectedly.");
        break;
      default:
        break;  // the stop request: the loop ends below
    }
  } catch (...) {
    error = std::current_exception();
  }

  // One deadline covers all the waits: if the loop uses its full 30 s, 20 s of the 50 s are left
  // for ShutdownAsync.
  const EngineClock::TimePoint deadline = EngineClock::Now() + kShutdownBudget;
  std::vector<std::exception_ptr> failures;
  if (linked)
    linked->request_stop();
  if (loop) {
    if (!loop->ended.stop_requested())
      EngineClock::WaitFor(StepLimit(deadline), loop->ended.get_token());
    if (loop->ended.stop_requested()) {
      loop->thread.join();
      // Its error was taken above when it ended first; a cancellation is its normal end now.
      if (loop->error && which != FirstEnded::JobLoop) {
        try {
          std::rethrow_exception(loop->error);
        } catch (const host::OperationCanceledException&) {
        } catch (const std::exception& e) {
          logger_->error("JobProcessAsync error: {}", host::ErrorText(e));
        } catch (...) {
          logger_->error("JobProcessAsync error: unknown error");
        }
      }
    } else {
      // It holds the core; the core is kept for it.
      loop->thread.detach();
      try {
        // Thrown only to be caught here: RecordStepFailure nests the exception being handled, so
        // it needs an active one.
        throw TimeoutError("Job processor did not stop within the time limit.");
      } catch (const std::exception& e) {
        RecordStepFailure("job processor", e, failures);
      }
    }
  }

  std::exception_ptr shutdown_error;
  // Its error is held back until the link and the watchers are ended, because destroying a
  // joinable std::thread would terminate the process.
  try {
    ShutdownAsync(deadline, std::move(failures));
  } catch (...) {
    shutdown_error = std::current_exception();
  }
  // The callback uses `linked`, and destroying a stop_callback waits for a call running on another
  // thread, so `linked` can be emptied only afterwards.
  link.reset();
  linked.reset();
  EndWatch(cleanup_watch);
  EndWatch(web_watch);

  if (shutdown_error) {
    // The shut-down's error goes to the host; the one that ended the run is not lost.
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        host::LogError(*logger_, spdlog::level::err, "Job engine ended with an error", e);
      } catch (...) {
        logger_->error("Job engine ended with an unknown error");
      }
    }
    std::rethrow_exception(shutdown_error);
  }
  if (error)
    std::rethrow_exception(error);
}

}  // namespace jobs
