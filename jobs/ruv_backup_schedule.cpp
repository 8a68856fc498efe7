/*
 * Runs one domain's backups on a cron schedule and reworks that schedule while runs come and go.
 * The scheduler thread enters RunBody, which registers the run under monitor_, calls the runner
 * and lets AfterRun restore or restart the schedule. Commands reach a run through shared state:
 * the stop source to cancel it, run_now_ to mark a single run, and interval_pending_ to hold new
 * runs back while a timer thread swaps the cron text. Start has to come first, because the other
 * commands refuse or do nothing without a scheduler or a run.
 */
#include "jobs/ruv_backup_schedule.h"

#include <date/date.h>
#include <fmt/format.h>

#include <exception>
#include <utility>

#include "catalogue/ruv_key_val_storage.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"
#include "jobs/engine_clock.h"
#include "jobs/ruv_backup_job.h"

namespace jobs {
namespace {

constexpr double kBackupShortestInterval = 60;    // minutes
constexpr double kBackupLongestInterval = 10080;  // minutes: one week
constexpr const char* kBackupHourly = "0 * * * *";
constexpr std::chrono::milliseconds kBackupIntervalRetry{1000};
constexpr std::chrono::milliseconds kBackupIntervalStopWait{1000};
constexpr std::chrono::milliseconds kBackupCancelPoll{20};
constexpr std::chrono::milliseconds kBackupStopWait{30000};

std::string BackupTimeText(const host::DateTime& time) {
  return date::format("%F %T", std::chrono::floor<std::chrono::seconds>(time.clock));
}

}  // namespace

// Members are initialised in declaration order, so job_name_ is read from parameter before
// parameter_ moves it away. Keep job_name_ declared ahead of parameter_.
RuvBackupSchedule::RuvBackupSchedule(ScheduleParameter parameter, BackupRunner runner)
    : logger_(host::GetLogger("SysLogger")),
      job_name_(parameter.GetJobName()),
      runner_(runner ? std::move(runner)
                     : [](const std::string& domain,
                          std::stop_token token) { RuvBackupJob(domain).ExecuteAsync(token); }),
      parameter_(std::move(parameter)) {}

// The timer thread goes first, because ApplyInterval works on scheduler_ and must not find it
// destroyed.
RuvBackupSchedule::~RuvBackupSchedule() {
  ReleaseTimer();
  if (scheduler_)
    scheduler_->Stop();
  // Reset by hand while the other members still live: interval_pending_ is declared after
  // scheduler_, so it would otherwise be destroyed before it, and RunBody reads it.
  scheduler_.reset();
}

void RuvBackupSchedule::Log(spdlog::level::level_enum level, std::string_view text) const {
  logger_->log(level, "[BackupScheduler] {}{}", job_name_, text);
}

void RuvBackupSchedule::StoreNextRun(const host::DateTime& next) {
  host::RuvGlobalsCatalogue::KeyValStorage().Set(catalogue::RuvVariables::NextBackupTimes,
                                                 parameter_.Domain(), next);
}

// Clearing stopping_ lets a schedule that was stopped before run again, since RunBody turns every
// run away while it is set.
bool RuvBackupSchedule::Start() {
  stopping_ = false;
  Log(spdlog::level::info, ": Starting backup scheduler");
  if (parameter_.Domain().empty()) {
    logger_->error("[BackupScheduler] Missing job parameters");
    return false;
  }
  const auto now = EngineClock::Now();
  const date::time_zone& zone = host::LocalTimeZone();
  std::string text;
  {
    std::lock_guard lock(monitor_);
    const double minutes = host::RuvUtilities::VerifyCronTab(parameter_.Parameters, now, zone);
    // Both limits are allowed values. An interval of 30 minutes is below 60 and becomes the hourly
    // text, while exactly 60 or 10080 is kept.
    if (minutes < kBackupShortestInterval || minutes > kBackupLongestInterval) {
      Log(spdlog::level::warn,
          fmt::format(": Invalid backup interval ({} minutes) specified, reset to once per hour",
                      minutes));
      parameter_.Parameters = kBackupHourly;
    }
    text = parameter_.Parameters;
  }
  const host::DateTime next = host::RuvUtilities::GetNextRunTime(text, now, zone);
  // The scheduler's own token is ignored; a run is cancelled through job_source_ instead, so
  // stopping the schedule does not by itself cancel a backup.
  scheduler_ = std::make_unique<CronScheduler>([this](std::stop_token) { RunBody(); }, text);
  scheduler_->OnRunStarted([this] { Log(spdlog::level::trace, ": Job started"); });
  scheduler_->OnRunEnded([this](const CronScheduler::RunEnded& ended) { OnRunEnded(ended); });
  Log(spdlog::level::debug,
      ": Scheduler started with cron '" + text + "', next run: " + BackupTimeText(next));
  // Stored before the scheduler starts, so that this first time cannot overwrite a later one
  // stored by a run that has already ended.
  StoreNextRun(next);
  scheduler_->Start();
  Log(spdlog::level::info, ": Backup scheduler started successfully");
  return true;
}

// Checking the flags, raising running_, counting the run and taking its token form one step under
// monitor_. A cancel therefore either keeps the run from starting or finds it counted and holding
// the token that gets the stop request.
void RuvBackupSchedule::RunBody() {
  std::stop_token token;
  bool interval_pending = false;
  {
    std::lock_guard lock(monitor_);
    // A run turned away here or by a pending interval has not been counted, so it must not reach
    // AfterRun, which would count an end without a start.
    if (stopping_ || cancelling_)
      return;
    interval_pending = interval_pending_;
    if (!interval_pending) {
      running_ = true;
      ++runs_started_;
      token = job_source_.get_token();
    }
  }
  if (interval_pending) {
    Log(spdlog::level::debug, ": Cancelled for updating backup interval");
    return;
  }
  try {
    // Called without monitor_, which a cancel needs in order to reach this run's stop source.
    runner_(parameter_.Domain(), token);
  } catch (...) {
    AfterRun(token);
    throw;  // reported by the run-ended event
  }
  AfterRun(token);
}

// running_ stays up until the schedule work is done. Lowered earlier, it would let ApplyInterval
// hold schedule_mutex_ while waiting for this run, which itself waits for that mutex. The end is
// recorded on the exception path too, or a cancel would wait out its full time.
void RuvBackupSchedule::AfterRun(const std::stop_token& token) {
  const auto ended = [this] {
    // Lowered before the count rises, so that a cancel released by the count already sees running_
    // down.
    running_ = false;
    ++runs_ended_;
  };
  try {
    const bool run_now = run_now_.exchange(false);
    std::lock_guard schedule(schedule_mutex_);
    // An ordinary run needs no restart. Once stopping_ is set there is none either, since Stop is
    // shutting the scheduler down.
    if (!stopping_ && (run_now || token.stop_requested())) {
      std::string text;
      {
        std::lock_guard lock(monitor_);
        text = parameter_.Parameters;
      }
      // Restarting counts the next time from now: the times a cancelled run overran are not
      // made up, else a cancel would start a new backup at once.
      scheduler_->Stop();
      if (run_now)
        scheduler_->SetCron(text);
      scheduler_->Start();
      if (run_now)
        StoreNextRun(
            host::RuvUtilities::GetNextRunTime(text, EngineClock::Now(), host::LocalTimeZone()));
    }
  } catch (...) {
    ended();
    throw;
  }
  ended();
}

// Rethrowing is the way to get at the type and text of the stored exception. Without a next run
// the stored time stays as it is.
void RuvBackupSchedule::OnRunEnded(const CronScheduler::RunEnded& ended) {
  if (ended.error) {
    try {
      std::rethrow_exception(ended.error);
    } catch (const std::exception& error) {
      host::LogError(*logger_, spdlog::level::err,
                     "[BackupScheduler] " + job_name_ + ": Job failed with exception: ", error);
    } catch (...) {
      Log(spdlog::level::err, ": Job failed with exception: unknown error");
    }
  } else {
    Log(spdlog::level::trace, fmt::format(": Job completed successfully, duration: {:.1f} seconds",
                                          std::chrono::duration<double>(ended.duration).count()));
  }
  if (ended.next_run) {
    const host::DateTime next = host::DateTime::FromInstant(
        std::chrono::time_point_cast<host::DateTime::Ticks>(*ended.next_run),
        host::LocalTimeZone());
    StoreNextRun(next);  // first, so that whoever reads the line finds the entry
    Log(spdlog::level::info, ": Next scheduled run: " + BackupTimeText(next));
  }
}

bool RuvBackupSchedule::RunImmediately(const std::string&) {
  Log(spdlog::level::trace, ": RunImmediately method called");
  std::lock_guard schedule(schedule_mutex_);
  if (running_ || stopping_) {
    Log(spdlog::level::debug, ": Job is already running, ignoring request");
    return false;
  }
  if (!scheduler_ || !scheduler_->IsRunning()) {
    Log(spdlog::level::debug, ": Scheduler is not running, ignoring request");
    return false;
  }
  // Raised before the scheduler starts, because AfterRun reads it before taking schedule_mutex_. A
  // quick run that missed it would not put the cron text back.
  run_now_ = true;
  scheduler_->Stop();
  scheduler_->SetRunOnceNow();
  scheduler_->Start();
  return true;
}

// True means the text was accepted, not applied: it is parsed later on the timer thread, where a
// bad text ends in a log line.
bool RuvBackupSchedule::SetScheduling(const std::string& text) {
  Log(spdlog::level::trace, ": SetScheduling method called");
  {
    std::lock_guard schedule(schedule_mutex_);
    if (!scheduler_ || !scheduler_->IsRunning()) {
      Log(spdlog::level::err, ": Scheduler is not running, ignoring request");
      return false;
    }
  }
  std::lock_guard lock(timer_mutex_);
  const bool pending = pending_text_.has_value();
  pending_text_ = text;  // a newer text replaces a pending one: the last wins
  if (!pending) {
    // Raised before the timer thread exists, so runs that fall due from now on are skipped. If
    // texts A and B arrive during one backup, a single timer waits and applies B.
    interval_pending_ = true;
    // A previous timer has taken its text and needs no lock any more; let it finish.
    if (timer_.joinable())
      timer_.join();
    timer_ = std::jthread([this](std::stop_token released) { IntervalTimer(released); });
  }
  return true;
}

void RuvBackupSchedule::IntervalTimer(std::stop_token released) {
  for (;;) {
    if (stopping_) {
      std::lock_guard lock(timer_mutex_);
      pending_text_.reset();
      interval_pending_ = false;
      return;
    }
    {
      // Held from the check through ApplyInterval, but not during the wait below, because the
      // running backup needs this mutex in AfterRun to finish.
      std::lock_guard schedule(schedule_mutex_);
      bool running = false;
      {
        std::lock_guard lock(monitor_);
        running = running_;
      }
      // Not running: while the change is pending no run can start, so none takes the lock.
      if (!running) {
        ApplyInterval();
        return;
      }
    }
    Log(spdlog::level::debug, ": Waiting for current job to complete before updating scheduler");
    if (!EngineClock::WaitFor(kBackupIntervalRetry, released))
      return;  // released: the releaser drops the change
  }
}

// The caller holds schedule_mutex_. An empty pending_text_ means the change was dropped in the
// meantime.
void RuvBackupSchedule::ApplyInterval() {
  std::string text;
  {
    std::lock_guard lock(timer_mutex_);
    if (!pending_text_)
      return;
    text = std::move(*pending_text_);
    pending_text_.reset();
  }
  try {
    // Read first: a text that is no crontab leaves the schedule on its old times.
    host::CronExpression::Parse(text);
    // The flag stays up through the wait, so that no run starts in it.
    scheduler_->StopAndWait(kBackupIntervalStopWait);
    // Lowered before Start, or RunBody would skip the first runs of the new schedule.
    interval_pending_ = false;
    scheduler_->SetCron(text);
    {
      std::lock_guard lock(monitor_);
      parameter_.Parameters = text;
    }
    scheduler_->Start();
    StoreNextRun(
        host::RuvUtilities::GetNextRunTime(text, EngineClock::Now(), host::LocalTimeZone()));
    Log(spdlog::level::info, ": Scheduler configuration updated successfully");
  } catch (const std::exception& error) {
    // Without this a failed change would keep every later run from starting.
    interval_pending_ = false;
    Log(spdlog::level::err, std::string(": Exception during scheduler update: ") + error.what());
  }
}

// The thread is moved into a local that outlives the lock, so it is joined with timer_mutex_ free.
// The timer may need that mutex to finish, and joining under it would deadlock.
void RuvBackupSchedule::ReleaseTimer() {
  std::jthread timer;
  {
    std::lock_guard lock(timer_mutex_);
    timer = std::move(timer_);
    pending_text_.reset();
    interval_pending_ = false;
  }
  // The jthread's end asks the timer to stop and waits for it.
}

bool RuvBackupSchedule::Cancel() {
  if (!running_) {
    Log(spdlog::level::err, ": Job is not running, cannot be cancelled");
    return false;
  }
  if (!CancelRunningJobAsync()) {
    Log(spdlog::level::err, ": Job cancellation timed out");
    return false;
  }
  return true;
}

// Blocks the caller despite its name, polling every 20 ms for up to 30 seconds. With 5 runs
// started and 4 ended it waits for the fifth end; if that run has already ended, the first check
// succeeds. The copied source shares its stop state with the run's token, and a stop request
// cannot be taken back, hence the new source afterwards.
bool RuvBackupSchedule::CancelRunningJobAsync() {
  const auto [source, run] = [this] {
    std::lock_guard lock(monitor_);
    cancelling_ = true;
    return std::pair(job_source_, runs_started_);
  }();
  source.request_stop();
  // Waits for this run's own end: a run started after it would keep a shared flag up.
  const bool ended = EngineClock::PollUntil([&] { return runs_ended_ >= run; }, kBackupStopWait,
                                            kBackupCancelPoll);
  // Also after a timeout, so that later runs get a token that is not cancelled.
  std::lock_guard lock(monitor_);
  job_source_ = std::stop_source();
  cancelling_ = false;
  return ended;
}

bool RuvBackupSchedule::Stop() {
  Log(spdlog::level::info, ": Stopping backup scheduler");
  Log(spdlog::level::trace, ": Stop method called");
  bool running = false;
  {
    std::lock_guard schedule(schedule_mutex_);
    std::lock_guard lock(monitor_);
    // Set under both mutexes: AfterRun has either finished its restart or will see the flag, and
    // RunBody can no longer pass its check.
    stopping_ = true;
    running = running_;  // read after: no run starts from here on
  }
  // On this failure the scheduler and timer are left in place and stopping_ stays set, so no new
  // run starts and Stop can be called again.
  if (running && !CancelRunningJobAsync()) {
    Log(spdlog::level::err, ": Running backup did not stop within the time limit");
    return false;
  }
  ReleaseTimer();
  if (scheduler_) {
    if (!scheduler_->StopAndWait(kBackupStopWait)) {
      Log(spdlog::level::err, ": Backup scheduler did not stop within the time limit");
      return false;
    }
    scheduler_.reset();
  }
  {
    std::lock_guard lock(monitor_);
    job_source_ = std::stop_source();
  }
  Log(spdlog::level::info, ": Backup scheduler stopped successfully");
  return true;
}

}  // namespace jobs
