#pragma once
// The built server run as a child process: its console lines (stdout and stderr) are read as
// they come by a thread of the test, which can SIGKILL the child the moment a chosen line
// arrives. The child's progress is not the test's to drive, so every wait on it is bounded by
// real time, and a bound that runs out is a failure of the test. Destruction kills and reaps a
// child still running.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct ServerStart {
  std::filesystem::path executable;
  std::vector<std::string> arguments = {"--console"};
  // NAME=VALUE entries put over this process's environment.
  std::vector<std::string> environment;
  // SIGKILL as soon as this many lines have been read; 0: never.
  size_t kill_at_line = 0;
};

class ServerProcess {
 public:
  explicit ServerProcess(const ServerStart& start);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The first line read that satisfies `match`, waiting for it up to `limit`; none when the
  // output ended or the limit passed first.
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::seconds limit);
  void Signal(int signal);
  // The exit status (128 + the signal for a child killed by one), once the child has ended
  // within `limit`; none when it still runs.
  std::optional<int> WaitExit(std::chrono::seconds limit);
  // Whether the SIGKILL of kill_at_line was sent.
  bool KilledAtLine() const;
  std::vector<std::string> Lines() const;
  // Every line read so far, each ending with a line feed.
  std::string Output() const;

 private:
  void Read(int fd, size_t kill_at_line);

  pid_t pid_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_ended_ = false;
  bool killed_at_line_ = false;
  std::optional<int> exit_status_;
  std::thread reader_;
};

}  // namespace e2e
