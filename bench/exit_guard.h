#pragma once
// Runs a shell command when this process ends, however it ends: a return, an escaping
// exception, a signal, SIGKILL. A watcher process in a session of its own waits for a pipe
// whose only writer is this process; the pipe closes when the guard is destroyed or the process
// dies, and then the watcher runs the command. The destructor waits for it, so that a benchmark
// that ends normally has stopped what it started. For stopping a benchmark's servers and
// removing their state; the command must be harmless to run twice.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace bench_exit {

class ExitGuard {
 public:
  explicit ExitGuard(const std::string& command) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    // Made before the fork: the child only calls what is safe after one.
    const std::string script = "cat >/dev/null; " + command;
    std::fflush(nullptr);
    watcher_ = ::fork();
    if (watcher_ < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw std::runtime_error("fork");
    }
    if (watcher_ == 0) {
      // Out of the benchmark's process group, so that a Ctrl-C or a kill of the group spares it.
      ::setsid();
      ::dup2(fds[0], STDIN_FILENO);
      ::close_range(3, ~0U, 0);
      ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    write_end_ = fds[1];
  }
  ~ExitGuard() {
    ::close(write_end_);
    int status = 0;
    while (::waitpid(watcher_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;

 private:
  pid_t watcher_ = -1;
  int write_end_ = -1;
};

}  // namespace bench_exit
