#pragma once
// Runs one test of this binary as a child process (fork, then exec of the binary itself with a
// test filter), with its standard output silenced and environment variables of its own. The
// child learns two descriptors from DOCDB_CHILD_EVENTS_FD (lines to the parent, one pipe shared
// by all children) and DOCDB_CHILD_CONTROL_FD (bytes from the parent).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace docdb::fixtures {

struct Child {
  pid_t pid = -1;
  int control = -1;  // write end: bytes for the child

  // Sends one byte to the child.
  bool Send(char byte) const { return ::write(control, &byte, 1) == 1; }
  void Kill() const { ::kill(pid, SIGKILL); }
  // The wait status.
  int Wait() const {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
};

// One pipe that every child writes its event lines to.
class ChildEvents {
 public:
  ChildEvents() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      std::abort();
    read_ = fds[0];
    write_ = fds[1];
  }
  ~ChildEvents() {
    CloseWriteEnd();
    if (stream_)
      std::fclose(stream_);
    else
      ::close(read_);
  }

  Child Spawn(const std::string& test,
              const std::vector<std::pair<std::string, std::string>>& env) {
    // Close-on-exec, so that no child keeps another child's pipe open; each child's own ends are
    // made inheritable below.
    int control[2];
    if (::pipe2(control, O_CLOEXEC) != 0)
      std::abort();
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
      ::fcntl(write_, F_SETFD, 0);
      ::fcntl(control[0], F_SETFD, 0);
      ::setenv("DOCDB_CHILD_EVENTS_FD", std::to_string(write_).c_str(), 1);
      ::setenv("DOCDB_CHILD_CONTROL_FD", std::to_string(control[0]).c_str(), 1);
      for (const auto& [name, value] : env)
        ::setenv(name.c_str(), value.c_str(), 1);
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDOUT_FILENO);
      ::unsetenv("GTEST_TOTAL_SHARDS");
      ::unsetenv("GTEST_SHARD_INDEX");
      std::string filter = "--gtest_filter=" + test;
      ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), "--gtest_color=no",
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(control[0]);
    child.control = control[1];
    return child;
  }

  // Call once every child is spawned, so that the pipe ends when the last child ends.
  void CloseWriteEnd() {
    if (write_ >= 0)
      ::close(write_);
    write_ = -1;
  }

  // The next line, without its newline; false at the end of the pipe.
  bool Next(std::string& line) {
    if (!stream_)
      stream_ = ::fdopen(read_, "r");
    char buffer[256];
    if (std::fgets(buffer, sizeof(buffer), stream_) == nullptr)
      return false;
    line = buffer;
    if (!line.empty() && line.back() == '\n')
      line.pop_back();
    return true;
  }

 private:
  int read_ = -1;
  int write_ = -1;
  FILE* stream_ = nullptr;
};

// In a child: writes one line to the parent (atomic: shorter than a pipe's buffer).
inline void TellParent(const std::string& line) {
  static const int fd = std::atoi(std::getenv("DOCDB_CHILD_EVENTS_FD"));
  std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    std::_Exit(3);
}

// In a child: waits for one byte from the parent; false when the parent closed the pipe.
inline bool WaitForParent() {
  static const int fd = std::atoi(std::getenv("DOCDB_CHILD_CONTROL_FD"));
  char byte;
  return ::read(fd, &byte, 1) == 1;
}

}  // namespace docdb::fixtures
