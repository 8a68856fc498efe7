#pragma once
// A program run as a child for part of a benchmark: in a process group of its own, on the given
// CPUs, its standard output and error into one file. It is killed (its whole group) by the
// destructor, by SIGINT, SIGTERM or SIGHUP sent to this process, and by the kernel when the
// thread that started it ends: start children from the main thread only.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace web_bench {

class ChildProcess {
 public:
  // Throws when the program cannot be started.
  ChildProcess(std::vector<std::string> argv, const std::filesystem::path& output,
               const std::vector<int>& cpus);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits at most `limit` for the child to exit; true with its exit code in `code` when it
  // exited by itself, false when it was still running (it is then killed) or died by a signal.
  bool Wait(std::chrono::milliseconds limit, int& code);
  bool Running();
  // Also the id of its process group.
  pid_t Pid() const { return pid_; }
  // SIGTERM to the group, SIGKILL after 5 s; reaped. Harmless when it has ended.
  void Stop();

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace web_bench
