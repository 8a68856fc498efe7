#pragma once
// Runs one side of a benchmark in a forked child, so that its peak resident memory is its own
// and neither side's includes the other's (or the parent's later) work.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <type_traits>

namespace bench_child {

inline double PeakResidentMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// `work`'s result, with the child's peak in its `peak_megabytes`. The result travels through a
// pipe as bytes, so it must be trivially copyable. The child leaves with _exit: the parent's
// buffers, destructors and temporary folder are not its own.
template <class Rows>
Rows InChild(const std::function<Rows()>& work) {
  static_assert(std::is_trivially_copyable_v<Rows>);
  int fds[2];
  if (::pipe(fds) != 0)
    throw std::runtime_error("pipe");
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("fork");
  }
  if (pid == 0) {
    ::close(fds[0]);
    int code = 1;
    try {
      Rows rows = work();
      rows.peak_megabytes = PeakResidentMegabytes();
      if (::write(fds[1], &rows, sizeof rows) == static_cast<ssize_t>(sizeof rows))
        code = 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "benchmark child failed: %s\n", e.what());
      std::fflush(stderr);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  Rows rows;
  size_t got = 0;
  while (got < sizeof rows) {
    ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&rows) + got, sizeof rows - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof rows || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("a benchmark child process failed");
  return rows;
}

}  // namespace bench_child
