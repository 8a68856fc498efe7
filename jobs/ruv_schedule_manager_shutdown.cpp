// The ordered shut-down: schedules, report schedule, clean-up scheduler, web server, then the
// shared local index. Each step runs on a thread of its own so that a part that ignores its stop
// costs at most its share of the one budget; it is then left running and referenced.
#include <algorithm>
#include <thread>

#include "globals/ruv_globals_catalogue.h"
#include "host/logging.h"
#include "jobs/ruv_schedule_manager_core.h"
#include "jobs/ruv_schedule_manager_errors.h"

namespace jobs {
namespace manager_shutdown {

std::string JoinMessages(const std::string& message,
                         const std::vector<std::exception_ptr>& errors) {
  std::string text = message;
  for (const std::exception_ptr& error : errors) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text += std::string(" (") + e.what() + ")";
    } catch (...) {
      text += " (unknown error)";
    }
  }
  return text;
}

// What a step thread and its waiter share; the thread may outlive the waiter.
struct BoundedRun {
  std::stop_source ended;  // requested once `error` is set
  std::exception_ptr error;
};

// Stops the part `held` refers to, on a copy taken under `mutex`, and forgets it when it is
// still the one held; a stop that throws leaves it held.
template <typename Part, typename StopPart>
void StopHeldPart(std::mutex& mutex, std::shared_ptr<Part>& held, StopPart stop) {
  std::shared_ptr<Part> part;
  {
    std::lock_guard lock(mutex);
    part = held;
  }
  if (!part)
    return;
  stop(*part);
  std::lock_guard lock(mutex);
  if (held == part)
    held.reset();
}

}  // namespace manager_shutdown

AggregateError::AggregateError(const std::string& message, std::vector<std::exception_ptr> errors)
    : std::runtime_error(manager_shutdown::JoinMessages(message, errors)),
      errors_(std::move(errors)) {}

std::chrono::milliseconds RuvScheduleManager::Core::StepLimit(EngineClock::TimePoint deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - EngineClock::Now());
  return std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), kStopLimit);
}

bool RuvScheduleManager::Core::RunBounded(std::function<void()> work,
                                          std::chrono::milliseconds limit) {
  auto run = std::make_shared<manager_shutdown::BoundedRun>();
  std::thread thread([run, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      run->error = std::current_exception();
    }
    run->ended.request_stop();
  });
  EngineClock::WaitFor(limit, run->ended.get_token());
  if (!run->ended.stop_requested()) {
    thread.detach();
    return false;
  }
  thread.join();
  if (run->error)
    std::rethrow_exception(run->error);
  return true;
}

void RuvScheduleManager::Core::RecordStepFailure(const std::string& name,
                                                 const std::exception& error,
                                                 std::vector<std::exception_ptr>& failures) {
  host::LogError(*logger_, spdlog::level::err, "Failed to stop " + name, error);
  try {
    std::throw_with_nested(InvalidOperationError("Failed to stop " + name + "."));
  } catch (...) {
    failures.push_back(std::current_exception());
  }
}

void RuvScheduleManager::Core::ExecuteShutdownStepAsync(const std::string& name, Step step,
                                                        std::vector<std::exception_ptr>& failures,
                                                        EngineClock::TimePoint deadline) {
  const std::chrono::milliseconds limit = StepLimit(deadline);
  try {
    // The step thread keeps the core alive should it outlast its share of the budget.
    auto self = shared_from_this();
    if (!RunBounded([self, step = std::move(step), limit] { step(limit); }, limit))
      throw TimeoutError("The " + name + " did not stop within the time limit.");
  } catch (const std::exception& e) {
    RecordStepFailure(name, e, failures);
  }
}

void RuvScheduleManager::Core::ShutdownAsync(EngineClock::TimePoint deadline,
                                             std::vector<std::exception_ptr> failures) {
  ExecuteShutdownStepAsync(
      "backup and restore schedules", [this](std::chrono::milliseconds) { StopAllJobs(); },
      failures, deadline);
  ExecuteShutdownStepAsync(
      "email notification schedule",
      [this](std::chrono::milliseconds limit) { StopEmailNotifyScheduleAsync(limit); }, failures,
      deadline);
  ExecuteShutdownStepAsync(
      "data cleanup schedule",
      [this](std::chrono::milliseconds) { StopDataCleanupScheduleAsync(); }, failures, deadline);
  ExecuteShutdownStepAsync(
      "web server", [this](std::chrono::milliseconds) { StopWebServerAsync(); }, failures,
      deadline);

  if (!failures.empty()) {
    MarkAbandoned();
    logger_->error(
        "Shared database remains open because one or more background tasks failed to stop.");
    throw AggregateError("Failed to stop all RarOzurid background tasks.", std::move(failures));
  }
  if (std::shared_ptr<catalogue::DBLocalIndex> index = host::RuvGlobalsCatalogue::LocalFileDB) {
    index->CloseDB();
    host::RuvGlobalsCatalogue::LocalFileDB.reset();
  }
}

void RuvScheduleManager::Core::StopEmailNotifyScheduleAsync(std::chrono::milliseconds limit) {
  manager_shutdown::StopHeldPart(parts_mutex_, report_, [limit](CronScheduler& report) {
    if (!report.StopAndWait(limit))
      throw TimeoutError("Email notification schedule did not stop within the time limit.");
  });
}

void RuvScheduleManager::Core::StopDataCleanupScheduleAsync() {
  manager_shutdown::StopHeldPart(parts_mutex_, cleanup_, [](ICleanupScheduler& cleanup) {
    if (!cleanup.StopAsync())
      throw TimeoutError("Data cleanup schedule did not stop within the time limit.");
  });
}

void RuvScheduleManager::Core::StopWebServerAsync() {
  manager_shutdown::StopHeldPart(parts_mutex_, web_,
                                 [](IWebServer& web) { web.StopWebServerAsync(); });
}

}  // namespace jobs
