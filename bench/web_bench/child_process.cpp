/*
 * Starts a program by fork and exec as leader of its own process group, and makes sure that group
 * ends. The constructor records the group in a global slot table, which the signal handler walks
 * to kill what is still running. Wait, Running and Stop all go through Reap, the one place that
 * collects the exit status, clears the slot and marks the child as finished.
 */
#include "bench/web_bench/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "bench/web_bench/bench_cores.h"

namespace web_bench {
namespace {

// The process groups still running, for the signal handler.
constexpr int kSlots = 8;
// Zero marks a free slot. The slots are atomic because the handler can interrupt Track or Untrack
// at any point.
std::atomic<pid_t> live_groups[kSlots];

void KillLiveGroups(int signal_number) {
  for (auto& slot : live_groups) {
    // Free slots must be skipped: kill with 0 would signal this process's own group.
    pid_t group = slot.load();
    if (group > 0)
      ::kill(-group, SIGKILL);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void InstallHandlersOnce() {
  static const bool installed = [] {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
      ::signal(signal_number, KillLiveGroups);
    return true;
  }();
  (void)installed;
}

void Track(pid_t group) {
  for (auto& slot : live_groups) {
    // Reset for each slot, because a failed exchange overwrites it with the value found there.
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group))
      return;
  }
  ::kill(-group, SIGKILL);
  throw std::runtime_error("too many child processes at once");
}

void Untrack(pid_t group) {
  for (auto& slot : live_groups) {
    pid_t expected = group;
    slot.compare_exchange_strong(expected, 0);
  }
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::filesystem::path& output,
                           const std::vector<int>& cpus) {
  InstallHandlersOnce();
  // Everything the child needs is made before the fork: after it only async-signal-safe calls.
  std::vector<char*> args;
  // These pointers borrow from argv, which outlives the fork and the exec.
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  const std::string output_path = output.string();
  const cpu_set_t cpu_set = CpuSetOf(cpus);
  const pid_t parent = ::getpid();
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // shows that case.
    if (::getppid() != parent)
      ::_exit(127);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
      ::signal(signal_number, SIG_DFL);
    ::sched_setaffinity(0, sizeof cpu_set, &cpu_set);
    int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
      ::_exit(127);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0)
      ::dup2(null_fd, STDIN_FILENO);
    // The server's sockets and the catalogue's files stay with the server.
    ::close_range(3, ~0U, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // Both sides set the group, so that a kill right after this constructor reaches it.
  ::setpgid(pid_, pid_);
  Track(pid_);
}

ChildProcess::~ChildProcess() {
  Stop();
}

bool ChildProcess::Reap(bool block) {
  if (reaped_)
    return true;
  for (;;) {
    pid_t done = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (done == pid_) {
      // From here on waitpid is not called again, and status_ keeps the exit status for Wait.
      reaped_ = true;
      // Whatever the child left in its group goes with it.
      ::kill(-pid_, SIGKILL);
      Untrack(pid_);
      return true;
    }
    if (done < 0 && errno == EINTR)
      continue;
    return false;
  }
}

bool ChildProcess::Running() {
  return !Reap(false);
}

bool ChildProcess::Wait(std::chrono::milliseconds limit, int& code) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal has no exit code, so `code` is left untouched.
  if (!WIFEXITED(status_))
    return false;
  code = WEXITSTATUS(status_);
  return true;
}

void ChildProcess::Stop() {
  if (pid_ <= 0 || Reap(false))
    return;
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Reap(false) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    // Blocking is fine here, since SIGKILL cannot be caught or ignored.
    Reap(true);
  }
}

}  // namespace web_bench
