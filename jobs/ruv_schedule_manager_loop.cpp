// The command loop: one consumer, one command at a time, in queue order, and the handlers that
// create, drive, stop and forget the per-domain schedules.
#include <future>
#include <thread>

#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "jobs/command_queue.h"
#include "jobs/ruv_schedule_manager_core.h"
#include "jobs/ruv_schedule_manager_errors.h"

namespace jobs {
namespace command_loop {

constexpr std::chrono::milliseconds kNotInitializedPoll{200};

}  // namespace command_loop

// InitJobs runs outside the try, so its error ends the loop, while a later command's
// std::exception is logged and the loop goes on. The failed command has already left the queue and
// is not tried again.
void RuvScheduleManager::Core::JobProcessAsync(std::stop_token stop) {
  logger_->info("RarOzurid service started");
  InitJobs(stop);
  while (!stop.stop_requested()) {
    try {
      // Checked before WaitSignal, so that no signal is used up while setup is unfinished.
      if (!IsSystemInitialized()) {
        EngineClock::WaitFor(command_loop::kNotInitializedPoll, stop);
        continue;
      }
      if (!CommandQueue::WaitSignal(stop))
        continue;
      // Asked again, because the state may have changed during the wait. That wait used up one
      // signal, so it is given back; otherwise a queued command would be left without one.
      if (!IsSystemInitialized()) {
        // Commands queued before setup finishes stay queued until it does.
        CommandQueue::ReleaseSignal();
        EngineClock::WaitFor(command_loop::kNotInitializedPoll, stop);
        continue;
      }
      std::optional<ScheduleParameter> job = CommandQueue::TryTake();
      if (!job) {
        logger_->warn("Pending schedule signal received without a queued job.");
        continue;
      }
      Dispatch(*job);
    } catch (const std::exception& e) {
      // A cancellation is a quiet end only after a stop request; without one it is logged like
      // other errors and the loop continues.
      if (stop.stop_requested() && dynamic_cast<const host::OperationCanceledException*>(&e))
        return;
      logger_->error("JobProcessAsync error: {}", host::ErrorText(e));
    }
  }
}

// Handlers run on the loop's thread, so the next command waits until this one returns, and a
// std::exception from a handler is logged by JobProcessAsync.
void RuvScheduleManager::Core::Dispatch(const ScheduleParameter& job) {
  switch (job.JobType) {
    case RuvMethod::BackupAddSchedule:
      AddSchedule(job, options_.create_backup_schedule);
      break;
    case RuvMethod::BackupUpdateSchedule:
      BackupUpdateScheduleInterval(job);
      break;
    case RuvMethod::BackupCancel:
      BackupJobCancel(job);
      break;
    case RuvMethod::BackupRunImmediately:
      BackupRunImmediately(job);
      break;
    case RuvMethod::BackupStop:
      BackupJobStop(job);
      break;
    case RuvMethod::RestoreAddSchedule:
      AddSchedule(job, options_.create_restore_schedule);
      break;
    case RuvMethod::RestoreAddTask:
      RestoreAddTask(job);
      break;
    case RuvMethod::RestoreCancel:
      RestoreJobCancel(job);
      break;
    case RuvMethod::RestoreStop:
      RestoreJobStop(job);
      break;
    case RuvMethod::StopAllSchedules:
      StopAllJobs();
      break;
    case RuvMethod::RestartWebServer:
      RestartWebServer();
      break;
  }
  // Any other code is dropped; PushNewJob's Debug line is its only trace.
}

void RuvScheduleManager::Core::AddSchedule(const ScheduleParameter& job,
                                           const ScheduleFactory& create) {
  const std::string name = job.GetJobName();
  std::shared_ptr<IRuvSchedule> schedule = create(job);
  {
    std::lock_guard lock(registry_mutex_);
    // A duplicate is found before Start, so the second object is never started. Start itself is
    // called outside the lock, so a slow start does not block the registry.
    if (!registry_.try_emplace(name, schedule).second) {
      logger_->error("{} already exists.", name);
      return;  // the new object is dropped; the registered one is untouched
    }
  }
  bool started = false;
  try {
    started = schedule->Start();
  } catch (...) {
    // A schedule that did not start must not keep its name, or later adds under that name would be
    // refused.
    Unregister(name, schedule);
    throw;
  }
  if (started) {
    logger_->info("{} schedule started", name);
    return;
  }
  logger_->error("{} schedule failed to start.", name);
  Unregister(name, schedule);
}

void RuvScheduleManager::Core::OnSchedule(const ScheduleParameter& job,
                                          const ScheduleCommand& command) {
  const std::string name = job.GetJobName();
  std::shared_ptr<IRuvSchedule> schedule;
  {
    std::lock_guard lock(registry_mutex_);
    // The copied reference keeps the schedule alive until this method returns, even when
    // StopCommand's `run` removes the entry. The lock must be released before `run`, since
    // Unregister takes the same non-recursive mutex.
    if (auto found = registry_.find(name); found != registry_.end())
      schedule = found->second;
  }
  const std::string command_name = RuvMethodName(job.JobType);
  if (!schedule) {
    logger_->log(command.missing_level, "{} {} because {} does not exist.", command_name,
                 command.missing, name);
    return;
  }
  if (command.run(schedule)) {
    // The text is passed as an argument, not as the format, so braces in a name or reason are
    // printed as they stand.
    if (!command.done.empty())
      logger_->info("{}", command.done);
  } else if (command.failed.empty()) {
    logger_->log(command.failed_level, "{} failed for {}.", command_name, name);
  } else {
    logger_->log(command.failed_level, "{}", command.failed);
  }
}

// The entry goes only after a stop that succeeded. After a failed one the name stays taken, so a
// later stop can find the schedule again and an add cannot start a second one beside it.
RuvScheduleManager::Core::ScheduleCommand RuvScheduleManager::Core::StopCommand(
    const std::string& name, std::string done) {
  return {.run =
              [this, name](const std::shared_ptr<IRuvSchedule>& schedule) {
                if (!StopScheduleAsync(name, schedule))
                  return false;
                Unregister(name, schedule);
                return true;
              },
          .done = std::move(done),
          .failed_level = spdlog::level::err,
          .failed = name + " remains registered because it could not be stopped safely."};
}

// Success is not logged here because `done` is empty; a false result gives the default warning.
// Capturing `job` by reference works because OnSchedule calls `run` before it returns.
void RuvScheduleManager::Core::BackupUpdateScheduleInterval(const ScheduleParameter& job) {
  OnSchedule(job, {.run = [&job](const auto& schedule) {
               return schedule->SetScheduling(job.Parameters);
             }});
}

void RuvScheduleManager::Core::BackupRunImmediately(const ScheduleParameter& job) {
  OnSchedule(job, {.run = [](const auto& schedule) { return schedule->RunImmediately(""); },
                   .done = job.GetJobName() + " has been started"});
}

// The entry stays registered, so the schedule can take further commands, unlike after
// BackupJobStop.
void RuvScheduleManager::Core::BackupJobCancel(const ScheduleParameter& job) {
  OnSchedule(job, {.run = [](const auto& schedule) { return schedule->Cancel(); },
                   .done = job.GetJobName() + " has been cancelled"});
}

void RuvScheduleManager::Core::RestoreJobCancel(const ScheduleParameter& job) {
  OnSchedule(job, {.run = [](const auto& schedule) { return schedule->Cancel(); },
                   .done = job.GetJobName() + " / " + job.Reason + " has been cancelled"});
}

// Unlike in the backup handlers, both a missing schedule and a refused request are logged as
// errors, because the request is then not queued.
void RuvScheduleManager::Core::RestoreAddTask(const ScheduleParameter& job) {
  OnSchedule(
      job,
      {.missing_level = spdlog::level::err,
       .missing = "failed",
       .run = [&job](const auto& schedule) { return schedule->RunImmediately(job.Parameters); },
       .done = job.GetJobName() + " add a new restoring task",
       .failed_level = spdlog::level::err});
}

void RuvScheduleManager::Core::BackupJobStop(const ScheduleParameter& job) {
  const std::string name = job.GetJobName();
  OnSchedule(job, StopCommand(name, name + " has been stopped"));
}

void RuvScheduleManager::Core::RestoreJobStop(const ScheduleParameter& job) {
  const std::string name = job.GetJobName();
  OnSchedule(job, StopCommand(name, name + " / " + job.Reason + " task has been stopped"));
}

void RuvScheduleManager::Core::RestartWebServer() {
  std::shared_ptr<IWebServer> web;
  {
    std::lock_guard lock(parts_mutex_);
    web = web_;
  }
  // RunParts sets web_ before it starts the loop, but a direct call of JobProcessAsync can get
  // here without one. The loop logs the error and goes on.
  if (!web)
    throw InvalidOperationError("Web server is not initialized.");
  web->RestartWebServerAsync();
}

bool RuvScheduleManager::Core::StopScheduleAsync(const std::string& name,
                                                 const std::shared_ptr<IRuvSchedule>& schedule) {
  try {
    if (schedule->Stop())
      return true;
    logger_->error("Failed to stop schedule: {}.", name);
  } catch (const std::exception& e) {
    host::LogError(*logger_, spdlog::level::err, "Failed to stop schedule: " + name + ".", e);
  }
  return false;
}

// Works on a snapshot, since the concurrent stops change the registry. With launch::async each
// stop has its own thread: three stops of 30 s take about 30 s, not 90 s. An empty registry leads
// straight to the success line.
void RuvScheduleManager::Core::StopAllJobs() {
  std::vector<std::pair<std::string, std::shared_ptr<IRuvSchedule>>> entries;
  {
    std::lock_guard lock(registry_mutex_);
    entries.assign(registry_.begin(), registry_.end());
  }
  std::vector<std::future<std::exception_ptr>> stops;
  for (auto& [name, schedule] : entries) {
    // Each stop holds the only other reference, so that a stopped schedule goes at once.
    stops.push_back(
        std::async(std::launch::async,
                   [this, name, schedule = std::move(schedule)]() mutable -> std::exception_ptr {
                     if (StopScheduleAsync(name, schedule)) {
                       Unregister(name, schedule);
                       schedule.reset();
                       return nullptr;
                     }
                     return std::make_exception_ptr(
                         InvalidOperationError("Failed to stop schedule: " + name + "."));
                   }));
  }
  std::vector<std::exception_ptr> failures;
  // Waits for all stops before judging them, so one failure hides no other and no stop outlives
  // this call, whose `this` it captured.
  for (auto& stop : stops) {
    if (std::exception_ptr failure = stop.get())
      failures.push_back(failure);
  }
  if (!failures.empty())
    throw AggregateError("One or more backup or restore schedules failed to stop.",
                         std::move(failures));
  logger_->info("All Backup & Restore schedules have been STOPPED");
}

void RuvScheduleManager::Core::Unregister(const std::string& name,
                                          const std::shared_ptr<IRuvSchedule>& schedule) {
  std::lock_guard lock(registry_mutex_);
  // Comparing the pointer as well protects a newer schedule: if A was removed and B registered
  // under the same name, a late call for A leaves B alone.
  if (auto found = registry_.find(name); found != registry_.end() && found->second == schedule)
    registry_.erase(found);
}

}  // namespace jobs
