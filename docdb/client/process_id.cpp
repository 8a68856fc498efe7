#include "docdb/client/process_id.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace docdb {
namespace {

std::atomic<pid_t>& KnownProcessId() {
  static std::atomic<pid_t> known{0};
  return known;
}

void ForgetProcessIdInChild() {
  KnownProcessId().store(0, std::memory_order_relaxed);
}

}  // namespace

pid_t ProcessId() {
  // Registered before the id is first kept, so that no child can inherit a kept id unseen.
  static const int registered = pthread_atfork(nullptr, nullptr, ForgetProcessIdInChild);
  static_cast<void>(registered);
  pid_t pid = KnownProcessId().load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    KnownProcessId().store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace docdb
