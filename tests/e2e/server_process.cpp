/*
 * Runs a server as a child process and collects its standard output and error line by line. The
 * constructor forks and starts a reader thread, which fills the shared line list under the mutex
 * and signals each change. The waiting methods sleep on that signal, and the end of the output is
 * also what tells WaitExit that the child can be reaped. The destructor kills a child that is
 * still running and then joins the reader.
 */
#include "tests/e2e/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace e2e {
namespace {

// This process's environment with the given entries put over it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& entries) {
  // Keyed by variable name, so a later entry replaces an earlier one: "A=1" followed by "A=2"
  // leaves only "A=2".
  std::map<std::string, std::string> merged;
  auto add = [&](const std::string& entry) {
    size_t eq = entry.find('=');
    merged[entry.substr(0, eq)] = entry;
  };
  for (char** e = environ; *e != nullptr; ++e)
    add(*e);
  for (const std::string& entry : entries)
    add(entry);
  std::vector<std::string> out;
  for (auto& [name, entry] : merged)
    out.push_back(entry);
  return out;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the result
// is used. The closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts)
    out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ServerProcess::ServerProcess(const ServerStart& start) {
  std::vector<std::string> argument_texts{start.executable.string()};
  argument_texts.insert(argument_texts.end(), start.arguments.begin(), start.arguments.end());
  std::vector<std::string> environment_texts = MergedEnvironment(start.environment);
  // Built before the fork, so the child has no memory to allocate between fork and execve.
  std::vector<char*> argv = Pointers(argument_texts);
  std::vector<char*> envp = Pointers(environment_texts);
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of started programs. The child's copies
  // made by dup2 do not carry the flag and stay open as its output and error.
  if (::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  pid_ = ::fork();
  if (pid_ < 0)
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  // In the child, execve returns only on failure, and status 127 then reports it.
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end is closed by now; left open, it would keep the reader from ever seeing
  // the end of the output. The thread owns the read end and closes it.
  reader_ = std::thread([this, fd = out[0], kill_at = start.kill_at_line] { Read(fd, kill_at); });
}

ServerProcess::~ServerProcess() {
  // A zero limit reaps a child whose output has already ended and otherwise returns at once.
  if (!WaitExit(std::chrono::seconds(0))) {
    Signal(SIGKILL);
    WaitExit(std::chrono::seconds(60));
  }
  if (reader_.joinable())
    reader_.join();
}

void ServerProcess::Read(int fd, size_t kill_at_line) {
  std::string partial;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    partial.append(buffer, static_cast<size_t>(n));
    std::lock_guard lock(mutex_);
    // A read can bring several lines or part of one: "ab\ncd" stores "ab" and keeps "cd" for the
    // next read. A kill line of 0 never matches, as the list has at least one line here.
    for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
      lines_.push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
      // Before the output has ended the child cannot have been reaped, so the pid is its own.
      if (lines_.size() == kill_at_line) {
        ::kill(pid_, SIGKILL);
        killed_at_line_ = true;
      }
    }
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  // Keeps a last line that had no newline.
  if (!partial.empty())
    lines_.push_back(partial);
  output_ended_ = true;
  changed_.notify_all();
}

std::optional<std::string> ServerProcess::WaitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // Starts at the first line, so output from before the call counts too, and is kept across
  // wake-ups so that no line is tested twice.
  size_t checked = 0;
  std::optional<std::string> found;
  changed_.wait_for(lock, limit, [&] {
    for (; checked < lines_.size(); ++checked) {
      if (match(lines_[checked])) {
        found = lines_[checked];
        return true;
      }
    }
    // No more lines can come after the end, so the wait stops early with nothing found.
    return output_ended_;
  });
  return found;
}

void ServerProcess::Signal(int signal) {
  std::lock_guard lock(mutex_);
  // Once the child is reaped its pid may belong to another process, so no signal is sent.
  if (!exit_status_)
    ::kill(pid_, signal);
}

std::optional<int> ServerProcess::WaitExit(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // A child can be reaped only once; later calls get the stored status.
  if (exit_status_)
    return exit_status_;
  if (!changed_.wait_for(lock, limit, [&] { return output_ended_; }))
    return std::nullopt;
  // The output ends when the child closes it, which is at its end.
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is given as the shell does it: SIGKILL, number 9, becomes 137.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_status_;
}

bool ServerProcess::KilledAtLine() const {
  std::lock_guard lock(mutex_);
  return killed_at_line_;
}

std::vector<std::string> ServerProcess::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ServerProcess::Output() const {
  std::string out;
  for (const std::string& line : Lines())
    out += line + "\n";
  return out;
}

}  // namespace e2e
