#include "jobs/command_queue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "host/logging.h"

namespace jobs {
namespace {

struct QueueState {
  std::mutex mutex;
  std::condition_variable_any signalled;
  std::deque<ScheduleParameter> commands;
  int64_t signal_count = 0;
};

QueueState& State() {
  static QueueState state;
  return state;
}

}  // namespace

void CommandQueue::PushNewJob(ScheduleParameter job) {
  if (job.Domain().empty())
    job.SetDomain(" - ");
  std::string line = RuvMethodName(job.JobType) + " job received, Domain " + job.Domain() +
                     " / Parameters " + job.Parameters;
  QueueState& s = State();
  {
    std::lock_guard lock(s.mutex);
    s.commands.push_back(std::move(job));
    ++s.signal_count;
  }
  s.signalled.notify_one();
  host::GetLogger("SysLogger")->debug(line);
}

bool CommandQueue::WaitSignal(std::stop_token stop) {
  QueueState& s = State();
  std::unique_lock lock(s.mutex);
  if (!s.signalled.wait(lock, stop, [&] { return s.signal_count > 0; }))
    return false;
  --s.signal_count;
  return true;
}

void CommandQueue::ReleaseSignal() {
  QueueState& s = State();
  {
    std::lock_guard lock(s.mutex);
    ++s.signal_count;
  }
  s.signalled.notify_one();
}

std::optional<ScheduleParameter> CommandQueue::TryTake() {
  QueueState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.commands.empty())
    return std::nullopt;
  ScheduleParameter job = std::move(s.commands.front());
  s.commands.pop_front();
  return job;
}

void CommandQueue::Clear() {
  QueueState& s = State();
  std::lock_guard lock(s.mutex);
  s.commands.clear();
  s.signal_count = 0;
}

}  // namespace jobs
