#include "docdb/client/named_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "docdb/client/lock_folder.h"
#include "docdb/client/process_id.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/io_errors.h"

namespace docdb {

using Clock = std::chrono::steady_clock;

struct NamedLock::State {
  std::string file_name;
  std::string file_path;
  std::mutex mutex;
  std::condition_variable released;
  // Guarded by `mutex`.
  int count = 0;
  std::thread::id owner;
  pid_t owner_pid = 0;
  // Used by the owner only (or by a thread about to become it).
  int folder_fd = -1;
  int fd = -1;
  pid_t fd_pid = 0;  // the process that opened `fd`: a forked child must open its own

  ~State() {
    if (fd >= 0)
      ::close(fd);
    if (folder_fd >= 0)
      ::close(folder_fd);
  }
};

namespace {

constexpr off_t kLockByte = 0;
constexpr off_t kTurnstileByte = 1;
// The generation's 8 bytes, apart from the locked bytes (the locks are advisory: reading and
// writing the file is free to every holder of a descriptor).
constexpr off_t kGenerationOffset = 8;

void Report(const NamedLockOptions& options, const std::string& message) {
  if (options.Warning) {
    options.Warning(message);
  } else {
    std::fprintf(stderr, "docdb: %s\n", message.c_str());
  }
}

bool TryLockByte(const NamedLock::State& state, off_t byte) {
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = byte;
  request.l_len = 1;
  for (;;) {
    if (::fcntl(state.fd, F_OFD_SETLK, &request) == 0)
      return true;
    if (errno == EAGAIN || errno == EACCES)
      return false;
    if (errno != EINTR)
      ThrowIOError("Cannot lock", state.file_path, errno);
  }
}

bool UnlockByte(const NamedLock::State& state, off_t byte) {
  struct flock request {};
  request.l_type = F_UNLCK;
  request.l_whence = SEEK_SET;
  request.l_start = byte;
  request.l_len = 1;
  return ::fcntl(state.fd, F_OFD_SETLK, &request) == 0;
}

// The timings of one Acquire: its deadline and the one report of a long wait.
struct Wait {
  Clock::time_point deadline;
  Clock::time_point warn_at;
  bool warned = false;
  std::function<void()> warn;

  void WarnIfLong(Clock::time_point now) {
    if (!warned && now >= warn_at) {
      warned = true;
      warn();
    }
  }
};

// A blocking lock wait cannot be bounded without signals, so a busy byte is retried with a
// backoff short enough that a released lock is taken within a millisecond.
bool WaitForByte(const NamedLock::State& state, off_t byte, Wait& wait) {
  auto backoff = std::chrono::microseconds(20);
  for (;;) {
    if (TryLockByte(state, byte))
      return true;
    Clock::time_point now = Clock::now();
    if (now >= wait.deadline)
      return false;
    wait.WarnIfLong(now);
    std::this_thread::sleep_for(std::min<Clock::duration>(backoff, wait.deadline - now));
    backoff = std::min(backoff * 2, std::chrono::microseconds(1000));
  }
}

std::mutex& RegistryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::unordered_map<std::string, std::weak_ptr<NamedLock::State>>& Registry() {
  static auto* registry = new std::unordered_map<std::string, std::weak_ptr<NamedLock::State>>;
  return *registry;
}

// Drops the lock of a state that the calling thread owns, whatever its count.
void ReleaseAll(NamedLock::State& state, std::unique_lock<std::mutex>& lock) {
  state.count = 0;
  state.owner = {};
  state.owner_pid = 0;
  if (!UnlockByte(state, kLockByte)) {
    ::close(state.fd);  // closing the last descriptor drops the lock as well
    state.fd = -1;
  }
  lock.unlock();
  state.released.notify_one();
}

// What the calling thread holds, released when the thread ends without releasing it.
struct HeldLocks {
  std::vector<std::shared_ptr<NamedLock::State>> states;

  ~HeldLocks() {
    for (const auto& state : states) {
      std::unique_lock lock(state->mutex);
      if (state->count > 0 && state->owner == std::this_thread::get_id() &&
          state->owner_pid == ProcessId()) {
        ReleaseAll(*state, lock);
      }
    }
  }
  void Remove(const NamedLock::State* state) {
    auto it = std::find_if(states.begin(), states.end(),
                           [state](const auto& held) { return held.get() == state; });
    if (it != states.end())
      states.erase(it);
  }
};

HeldLocks& Held() {
  thread_local HeldLocks held;
  return held;
}

std::string Milliseconds(std::chrono::milliseconds span) {
  return std::to_string(span.count()) + " ms";
}

}  // namespace

NamedLock::NamedLock(const std::string& name, std::string label, NamedLockOptions options)
    : name_(name), label_(std::move(label)), options_(std::move(options)) {
  std::filesystem::path folder = options_.Folder.empty() ? DefaultFolder() : options_.Folder;
  std::string file_name = StringExtensions::Sha1(name) + ".lock";
  std::string key = (folder / file_name).string();
  std::lock_guard registry_lock(RegistryMutex());
  auto& registry = Registry();
  auto it = registry.find(key);
  if (it != registry.end())
    state_ = it->second.lock();
  if (!state_) {
    auto state = std::make_shared<State>();
    state->file_name = file_name;
    state->file_path = key;
    state->folder_fd = LockFolder::Open(folder);
    state_ = state;
    registry[key] = state_;
    // Forget entries whose locks are all gone, so the table stays as small as the open files.
    for (auto entry = registry.begin(); entry != registry.end();) {
      entry = entry->second.expired() ? registry.erase(entry) : std::next(entry);
    }
  }
}

NamedLock::~NamedLock() = default;

std::string NamedLock::FilePath() const {
  return state_->file_path;
}

std::filesystem::path NamedLock::DefaultFolder() {
  // Fixed rather than taken from the environment: every process of the user must find it.
  return "/tmp/docdb-locks-" + std::to_string(::geteuid());
}

void NamedLock::Acquire() {
  State& state = *state_;
  const std::thread::id me = std::this_thread::get_id();
  const pid_t pid = ProcessId();

  std::unique_lock lock(state.mutex);
  if (state.count > 0 && state.owner_pid != pid) {
    // Inherited through fork from the parent's owner: the parent still holds the file lock.
    state.count = 0;
    state.owner = {};
  }
  // The owner's nested acquisitions (each operation of its transaction) cost no more than this.
  if (state.count > 0 && state.owner == me) {
    ++state.count;
    return;
  }
  Clock::time_point start = Clock::now();
  Wait wait;
  wait.deadline = start + options_.Timeout;
  wait.warn_at = start + options_.WarnAfter;
  wait.warn = [&] {
    Report(options_, "Waiting more than " + Milliseconds(options_.WarnAfter) +
                         " for the lock of '" + label_ + "' (lock file '" + state.file_path + "')");
  };
  auto timed_out = [&] {
    return ZoltException(
        ZoltException::LOCK_TIMEOUT,
        "Timed out after " + Milliseconds(options_.Timeout) + " waiting for the lock of '" +
            label_ + "': another thread or process holds it (lock file '" + state.file_path + "')");
  };
  while (state.count > 0) {
    Clock::time_point now = Clock::now();
    if (now >= wait.deadline)
      throw timed_out();
    if (!wait.warned && now >= wait.warn_at) {
      lock.unlock();
      wait.WarnIfLong(now);
      lock.lock();
      continue;
    }
    state.released.wait_until(lock,
                              wait.warned ? wait.deadline : std::min(wait.deadline, wait.warn_at));
  }
  // Claimed for this thread first, so that the other threads of this process wait on the
  // condition while this one waits for the other processes.
  state.count = 1;
  state.owner = me;
  state.owner_pid = pid;
  lock.unlock();
  try {
    if (state.fd < 0 || state.fd_pid != pid) {
      if (state.fd >= 0)
        ::close(state.fd);
      state.fd = -1;
      state.fd = LockFolder::OpenFile(state.folder_fd, state.file_name, state.file_path);
      state.fd_pid = pid;
    }
    if (!WaitForByte(state, kTurnstileByte, wait))
      throw timed_out();
    bool locked = false;
    try {
      locked = WaitForByte(state, kLockByte, wait);
    } catch (...) {
      UnlockByte(state, kTurnstileByte);
      throw;
    }
    UnlockByte(state, kTurnstileByte);
    if (!locked)
      throw timed_out();
  } catch (...) {
    lock.lock();
    state.count = 0;
    state.owner = {};
    state.owner_pid = 0;
    lock.unlock();
    state.released.notify_one();
    throw;
  }
  Held().states.push_back(state_);
}

void NamedLock::Release() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (state.count == 0 || state.owner != std::this_thread::get_id() ||
      state.owner_pid != ProcessId()) {
    throw InvalidOperationException("The lock of '" + label_ +
                                    "' is not held by the calling thread");
  }
  if (--state.count > 0)
    return;
  ReleaseAll(state, lock);
  Held().Remove(&state);
}

void NamedLock::Warn(const std::string& message) const {
  Report(options_, message);
}

void NamedLock::RequireOwner() const {
  if (!HeldByCurrentThread()) {
    throw InvalidOperationException("The lock of '" + label_ +
                                    "' is not held by the calling thread");
  }
}

uint64_t NamedLock::Generation() const {
  RequireOwner();
  uint64_t value = 0;
  ssize_t n = ::pread(state_->fd, &value, sizeof(value), kGenerationOffset);
  if (n < 0)
    ThrowIOError("Cannot read the lock file", state_->file_path, errno);
  // A file too short for it was never bumped.
  return n == static_cast<ssize_t>(sizeof(value)) ? value : 0;
}

void NamedLock::BumpGeneration() {
  uint64_t value = Generation() + 1;
  ssize_t n = ::pwrite(state_->fd, &value, sizeof(value), kGenerationOffset);
  if (n < 0)
    ThrowIOError("Cannot write the lock file", state_->file_path, errno);
  if (n != static_cast<ssize_t>(sizeof(value)))
    throw IOException("Cannot write the lock file '" + state_->file_path + "': short write");
}

bool NamedLock::HeldByCurrentThread() const {
  std::lock_guard lock(state_->mutex);
  return state_->count > 0 && state_->owner == std::this_thread::get_id() &&
         state_->owner_pid == ProcessId();
}

}  // namespace docdb
