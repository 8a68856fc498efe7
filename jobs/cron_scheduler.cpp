/*
 * One worker thread loops over state guarded by the mutex: it works out the due time, waits for
 * that time or for a change, then runs the job and its handlers with the mutex released. Calls
 * that change the timing only edit the state under the lock and wake the worker, which then reads
 * everything afresh. A stop disarms under the lock and requests the run's token after unlocking.
 * The waiting stops then watch for the bookkeeping the loop does after the run-ended handler.
 */
#include "jobs/cron_scheduler.h"

#include <algorithm>
#include <utility>

#include "host/date_time.h"
#include "jobs/engine_clock.h"

namespace jobs {

CronScheduler::CronScheduler(Job job, std::string_view cron_text)
    : job_(std::move(job)),
      cron_(host::CronExpression::Parse(cron_text)),
      base_(EngineClock::Now()),
      worker_([this](std::stop_token shutdown) { Loop(shutdown); }) {}

CronScheduler::~CronScheduler() {
  // Shutdown is requested before the wake-up in Disarm, so the woken worker finds the loop
  // condition false. Disarm is needed as well because the wait for a due time listens to
  // wait_source_, not to the shutdown token.
  worker_.request_stop();
  Disarm().request_stop();
  worker_.join();
}

void CronScheduler::OnRunStarted(StartedHandler handler) {
  std::lock_guard lock(mutex_);
  on_started_ = std::move(handler);
}

void CronScheduler::OnRunEnded(EndedHandler handler) {
  std::lock_guard lock(mutex_);
  on_ended_ = std::move(handler);
}

void CronScheduler::Start() {
  std::lock_guard lock(mutex_);
  if (armed_)
    return;
  armed_ = true;
  base_ = EngineClock::Now();
  WakeLocked();
}

void CronScheduler::Stop() {
  Disarm().request_stop();
}

std::stop_source CronScheduler::Disarm() {
  std::lock_guard lock(mutex_);
  return DisarmLocked();
}

std::stop_source CronScheduler::DisarmLocked() {
  armed_ = false;
  WakeLocked();
  return run_source_;
}

void CronScheduler::StopAndWait() {
  std::unique_lock lock(mutex_);
  std::stop_source run = DisarmLocked();
  const bool in_run = in_run_;
  // A counter, not in_run_, marks the end: if another thread starts the scheduler again, a new run
  // could set in_run_ before this waiter wakes, and it would wait for the wrong run.
  const std::uint64_t before = runs_ended_;
  lock.unlock();
  run.request_stop();
  if (!in_run)
    return;
  lock.lock();
  changed_.wait(lock, [&] { return runs_ended_ != before; });
}

bool CronScheduler::StopAndWait(std::chrono::milliseconds limit) {
  std::stop_source ended;
  std::stop_source run;
  bool in_run = false;
  {
    std::lock_guard lock(mutex_);
    run = DisarmLocked();
    in_run = in_run_;
    // Registered under the same lock that showed the run in progress, so its end cannot slip by
    // before the waiter is listed.
    if (in_run)
      end_waiters_.push_back(ended);
  }
  run.request_stop();
  if (!in_run)
    return true;
  EngineClock::WaitFor(limit, ended.get_token());
  std::lock_guard lock(mutex_);
  std::erase(end_waiters_, ended);
  return ended.stop_requested();
}

void CronScheduler::SetCron(std::string_view cron_text) {
  host::CronExpression cron = host::CronExpression::Parse(cron_text);
  std::lock_guard lock(mutex_);
  cron_ = std::move(cron);
  once_ = false;
  once_done_ = false;
  // During a run the base stays at the run's start, so a time of the new cron that falls after
  // that start and passes before the end is due at once.
  if (!in_run_)
    base_ = EngineClock::Now();
  WakeLocked();
}

void CronScheduler::SetRunOnceNow() {
  std::lock_guard lock(mutex_);
  once_ = true;
  once_done_ = false;
  WakeLocked();
}

bool CronScheduler::IsRunning() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

std::optional<CronScheduler::TimePoint> CronScheduler::NextRunTime() const {
  std::lock_guard lock(mutex_);
  if (!armed_)
    return std::nullopt;
  return DueLocked(base_);
}

std::optional<CronScheduler::TimePoint> CronScheduler::DueLocked(TimePoint base) const {
  if (once_) {
    if (once_done_)
      return std::nullopt;
    return base;  // never later than now: due at once
  }
  // Whole seconds suffice: a run started at 10:00:00.4 counts from 10:00:00, and 10:00 is not due
  // again.
  std::optional<date::sys_seconds> next =
      cron_.Next(std::chrono::floor<std::chrono::seconds>(base), host::LocalTimeZone());
  if (!next)
    return std::nullopt;
  return TimePoint(*next);
}

void CronScheduler::WakeLocked() {
  // The counter ends the untimed wait and the stop source ends the timed one. The caller holds the
  // mutex.
  ++generation_;
  wait_source_.request_stop();
  changed_.notify_all();
}

void CronScheduler::Loop(std::stop_token shutdown) {
  std::unique_lock lock(mutex_);
  while (!shutdown.stop_requested()) {
    const std::uint64_t generation = generation_;
    const TimePoint now = EngineClock::Now();
    const std::optional<TimePoint> due = armed_ ? DueLocked(base_) : std::nullopt;
    if (!due) {
      changed_.wait(lock, shutdown, [&] { return generation_ != generation; });
      continue;
    }
    if (*due > now) {
      // Replaced before unlocking, so a change made between the unlock and the wait already stops
      // this token and is not lost.
      wait_source_ = std::stop_source();
      const std::stop_token wake = wait_source_.get_token();
      lock.unlock();
      // Rounded up, since a remainder of 0.4 ms cut to 0 would make the loop spin.
      EngineClock::WaitFor(std::chrono::ceil<std::chrono::milliseconds>(*due - now), wake);
      lock.lock();
      continue;
    }

    in_run_ = true;
    const bool once_run = once_;
    // Set before the job runs, so a SetRunOnceNow made during the run clears it and gets a run of
    // its own.
    if (once_run)
      once_done_ = true;
    base_ = now;  // the next time counts from this start, so missed times are not made up
    run_source_ = std::stop_source();
    const std::stop_token token = run_source_.get_token();
    const StartedHandler on_started = on_started_;
    const EndedHandler on_ended = on_ended_;
    lock.unlock();

    if (on_started)
      on_started();
    RunEnded ended;
    try {
      job_(token);
    } catch (...) {
      ended.error = std::current_exception();
    }
    const TimePoint end = EngineClock::Now();
    ended.duration = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    {
      std::lock_guard state(mutex_);
      // A time that passed during the run is due at once: the next run starts at this end.
      if (std::optional<TimePoint> due = DueLocked(base_); armed_ && !once_run && due)
        ended.next_run = std::max(*due, end);
    }
    // The run lasts until its handler is through, so that a waiting stop covers the handler.
    if (on_ended)
      on_ended(ended);

    lock.lock();
    in_run_ = false;
    ++runs_ended_;
    for (std::stop_source& waiter : end_waiters_)
      waiter.request_stop();
    changed_.notify_all();
  }
}

}  // namespace jobs
